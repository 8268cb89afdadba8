// Windows console: _getch for the single key, the C runtime's text mode for
// the platform's line ends on standard output.
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "console/console.h"

namespace kestrin::console {

namespace {
char output_buffer[512];
}  // namespace

void prepare_standard_output() {
  if (_isatty(_fileno(stdout))) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  }
}

void write_text(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void flush_text() { std::fflush(stdout); }

std::optional<unsigned char> read_answer_key() {
  if (_isatty(_fileno(stdin))) {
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
