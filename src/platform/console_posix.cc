// POSIX console: termios for the single key, read(2) for the answer.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "platform/console.h"
#include "platform/terminal.h"

namespace kestrin::console {

namespace {

// The terminal's modes while a key is awaited, so that a signal that ends
// the process can put them back. Process-edge state: signal handlers see
// nothing else.
struct termios saved_modes;
volatile sig_atomic_t modes_changed = 0;

constexpr int restoring_signals[] = {SIGTERM, SIGHUP, SIGQUIT};

void restore_modes_and_die(int signal_number) {
  if (modes_changed) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

std::optional<unsigned char> read_one_byte() {
  unsigned char byte;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<unsigned char> read_key_from_terminal() {
  if (::tcgetattr(STDIN_FILENO, &saved_modes) != 0) return read_one_byte();
  struct sigaction restore = {};
  restore.sa_handler = restore_modes_and_die;
  sigemptyset(&restore.sa_mask);
  struct sigaction previous[std::size(restoring_signals)];
  for (std::size_t i = 0; i < std::size(restoring_signals); ++i) {
    // A signal ignored when the program started (nohup) stays ignored.
    ::sigaction(restoring_signals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(restoring_signals[i], &restore, nullptr);
  }

  struct termios single_key = saved_modes;
  // Every key arrives as it is pressed: no line editing, no echo, no signal
  // or flow-control keys (Ctrl-C is the byte 0x03, an answer like any other).
  single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  single_key.c_iflag &= ~static_cast<tcflag_t>(IXON);
  single_key.c_cc[VMIN] = 1;
  single_key.c_cc[VTIME] = 0;
  // TCSANOW keeps keys typed before the question: the first one answers it.
  // Marked first: a signal right after the change must still restore.
  modes_changed = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &single_key) != 0) modes_changed = 0;
  const std::optional<unsigned char> key = read_one_byte();
  if (modes_changed) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  modes_changed = 0;

  for (std::size_t i = 0; i < std::size(restoring_signals); ++i) {
    ::sigaction(restoring_signals[i], &previous[i], nullptr);
  }
  return key;
}

}  // namespace

bool is_terminal(std::FILE* stream) { return ::isatty(fileno(stream)) != 0; }

std::optional<unsigned char> read_answer_key() {
  if (is_terminal(stdin)) return read_key_from_terminal();
  // Redirected: forget the stream's buffer and state, go back to the start
  // of a seekable input, then take its first byte.
  if (std::fseek(stdin, 0, SEEK_SET) != 0) std::clearerr(stdin);
  return read_one_byte();
}

}  // namespace kestrin::console
