// Windows console: _getch for the single key, the C runtime's binary read
// for a redirected answer.
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/terminal.h"

namespace kestrin::console {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::optional<unsigned char> read_answer_key() {
  if (is_terminal(stdin)) {
    // No echo, no Ctrl-C processing; a function or cursor key yields 0 or
    // 0xE0 first, which is no.
    return static_cast<unsigned char>(_getch());
  }
  // Redirected: forget the stream's buffer and state, go back to the start
  // of a seekable input, then take its first byte untranslated.
  if (std::fseek(stdin, 0, SEEK_SET) != 0) std::clearerr(stdin);
  _setmode(_fileno(stdin), _O_BINARY);
  unsigned char byte;
  if (_read(_fileno(stdin), &byte, 1) == 1) return byte;
  return std::nullopt;
}

}  // namespace kestrin::console
