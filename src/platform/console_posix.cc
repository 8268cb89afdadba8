// POSIX console: the locale's character set for the form of the texts,
// termios for the single key, read(2) for the answer.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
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

// The character set of the user's locale, resolved from LC_ALL, LC_CTYPE and
// LANG as the C library does, without changing the process's own locale:
// nothing else in the program may depend on it.
bool locale_reads_utf8() {
  const locale_t user_locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user_locale == static_cast<locale_t>(0)) return false;  // not installed
  const char* codeset = ::nl_langinfo_l(CODESET, user_locale);
  const bool utf8 = codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 ||
                                           ::strcasecmp(codeset, "UTF8") == 0);
  ::freelocale(user_locale);
  return utf8;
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

bool shows_characters(std::FILE* stream) { return is_terminal(stream) && locale_reads_utf8(); }

// The terminal reads UTF-8: the texts' UTF-8 form is its characters.
void write_characters(std::string_view utf8, std::FILE* stream) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

std::optional<unsigned char> read_answer_key() {
  if (is_terminal(stdin)) return read_key_from_terminal();
  // Redirected: forget the stream's buffer and state, go back to the start
  // of a seekable input, then take its first byte.
  if (std::fseek(stdin, 0, SEEK_SET) != 0) std::clearerr(stdin);
  return read_one_byte();
}

void write_error_bytes(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void show_on_answer_terminal(ConsoleText text) {
  if (is_terminal(stdout) || !is_terminal(stdin)) return;
  const std::string_view bytes = locale_reads_utf8() ? text.utf8 : text.cp932;
  struct stat key_terminal, error_stream;
  const bool error_is_key_terminal =
      is_terminal(stderr) && ::fstat(STDIN_FILENO, &key_terminal) == 0 &&
      ::fstat(STDERR_FILENO, &error_stream) == 0 && error_stream.st_rdev == key_terminal.st_rdev;
  const int terminal =
      error_is_key_terminal ? STDERR_FILENO : ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::write(terminal, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  if (terminal != STDERR_FILENO) ::close(terminal);
}

}  // namespace kestrin::console
