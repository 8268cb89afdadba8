// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// POSIX console: the locale's character set for the form of the texts,
// termios for the single key, read(2) for the answer.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include "platform/console.h"
#include "platform/language.h"
#include "platform/posix_calls.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace kestrin::platform::console {

namespace {

// The signals handled while a key is awaited: every one that can be caught
// and whose default action ends the process (the list the output's removal
// handles too, real-time ones included), and those that stop or continue it.
// Each puts the terminal's modes back first.
enum class Effect { ends, stops, continues };
struct HandledSignal {
  int number;
  Effect effect;
};
constexpr HandledSignal job_control_signals[] = {{SIGTSTP, Effect::stops},
                                                 {SIGTTIN, Effect::stops},
                                                 {SIGTTOU, Effect::stops},
                                                 {SIGCONT, Effect::continues}};

// Calls `act` for each handled signal.
template <typename Act>
void for_each_handled_signal(Act act) {
  for (const int number : signals::terminating_signals()) act(HandledSignal{number, Effect::ends});
  for (const HandledSignal& handled : job_control_signals) act(handled);
}

// Room for every signal number, indexed by it.
#if defined(NSIG)
constexpr int signal_slots = NSIG;
#else
constexpr int signal_slots = 65;
#endif

// Each handler runs with all of them blocked, so that none interrupts another.
sigset_t handled_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for_each_handled_signal([&](const HandledSignal& handled) { sigaddset(&set, handled.number); });
  return set;
}

// The terminal's modes, switched to single-key input for as long as the
// object lives and put back when it ends, and whenever a signal ends or stops
// the process; after a stop, SIGCONT switches them again. A signal ignored
// when the process started stays ignored.
class TerminalModes {
 public:
  explicit TerminalModes(int terminal);
  ~TerminalModes();
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

 private:
  static void end_process(int signal_number);
  static void stop_process(int signal_number);
  static void continue_process(int signal_number);
  // Both with the handled signals blocked.
  void switch_to_single_key();
  void restore();
  static void install_handler(const HandledSignal& handled);

  const int terminal_;
  struct termios saved_{};
  volatile sig_atomic_t switched_ = 0;
  // By signal number.
  struct sigaction previous_[signal_slots]{};
  bool installed_[signal_slots]{};

  // Process-edge state: the object the handlers act on while it lives.
  static TerminalModes* active_;
};

TerminalModes* TerminalModes::active_ = nullptr;

TerminalModes::TerminalModes(int terminal) : terminal_(terminal) {
  const sigset_t handled = handled_signal_set();
  sigset_t unblocked;
  ::pthread_sigmask(SIG_BLOCK, &handled, &unblocked);
  active_ = this;
  for_each_handled_signal([this](const HandledSignal& handled) {
    const int number = handled.number;
    // Once each: a second look would take this handler for the one before.
    if (number <= 0 || number >= signal_slots || installed_[number]) return;
    installed_[number] = ::sigaction(number, nullptr, &previous_[number]) == 0 &&
                         (previous_[number].sa_flags & SA_SIGINFO ||
                          previous_[number].sa_handler != SIG_IGN);
    if (installed_[number]) install_handler(handled);
  });
  switch_to_single_key();
  ::pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
}

TerminalModes::~TerminalModes() {
  const sigset_t handled = handled_signal_set();
  sigset_t unblocked;
  ::pthread_sigmask(SIG_BLOCK, &handled, &unblocked);
  restore();
  for (int number = 1; number < signal_slots; ++number) {
    if (installed_[number]) ::sigaction(number, &previous_[number], nullptr);
  }
  active_ = nullptr;
  // A signal that came meanwhile takes its own course now.
  ::pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
}

void TerminalModes::install_handler(const HandledSignal& handled) {
  struct sigaction action = {};
  switch (handled.effect) {
    case Effect::ends: action.sa_handler = end_process; break;
    case Effect::stops: action.sa_handler = stop_process; break;
    case Effect::continues: action.sa_handler = continue_process; break;
  }
  action.sa_mask = handled_signal_set();
  action.sa_flags = SA_RESTART;
  ::sigaction(handled.number, &action, nullptr);
}

void TerminalModes::switch_to_single_key() {
  // In the background the terminal belongs to another job: reading stops
  // this one (SIGTTIN), and SIGCONT in the foreground comes back here.
  const pid_t foreground = ::tcgetpgrp(terminal_);
  if (foreground != -1 && foreground != ::getpgrp()) return;
  // The modes as they are now are the ones to put back, unless they are
  // still this object's own (after SIGSTOP, which no handler sees).
  if (!switched_ && ::tcgetattr(terminal_, &saved_) != 0) return;
  struct termios single_key = saved_;
  // Every key arrives as it is pressed: no line editing, no echo, no signal
  // or flow-control keys (Ctrl-C is the byte 0x03, an answer like any other).
  single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  single_key.c_iflag &= ~static_cast<tcflag_t>(IXON);
  single_key.c_cc[VMIN] = 1;
  single_key.c_cc[VTIME] = 0;
  // TCSANOW keeps keys typed before the question: the first one answers it.
  if (::tcsetattr(terminal_, TCSANOW, &single_key) == 0) switched_ = 1;
}

void TerminalModes::restore() {
  if (switched_) ::tcsetattr(terminal_, TCSANOW, &saved_);
  switched_ = 0;
}

void TerminalModes::end_process(int signal_number) {
  const int saved_errno = errno;
  TerminalModes* const modes = active_;
  if (modes) modes->restore();
  // Delivered again once this handler returns, to the action it had before
  // (the default one ends the process). A fault (SIGSEGV and the like) that
  // this raise does not end happens again when its instruction is retried,
  // and meets that action too.
  if (modes && signal_number > 0 && signal_number < signal_slots &&
      modes->installed_[signal_number]) {
    ::sigaction(signal_number, &modes->previous_[signal_number], nullptr);
  }
  ::raise(signal_number);
  errno = saved_errno;
}

void TerminalModes::stop_process(int signal_number) {
  const int saved_errno = errno;
  TerminalModes* const modes = active_;
  if (modes) modes->restore();
  // Stop by the signal's own default action, here, with the terminal as it
  // was; go on from here after SIGCONT.
  struct sigaction stop = {};
  stop.sa_handler = SIG_DFL;
  struct sigaction handler;
  ::sigaction(signal_number, &stop, &handler);
  sigset_t only_this;
  sigemptyset(&only_this);
  sigaddset(&only_this, signal_number);
  ::raise(signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only_this, nullptr);
  ::pthread_sigmask(SIG_BLOCK, &only_this, nullptr);
  ::sigaction(signal_number, &handler, nullptr);
  if (modes) modes->switch_to_single_key();
  errno = saved_errno;
}

void TerminalModes::continue_process(int) {
  const int saved_errno = errno;
  if (active_) active_->switch_to_single_key();
  errno = saved_errno;
}

// The character set of the user's locale, resolved from LC_ALL, LC_CTYPE and
// LANG as the C library does, without changing the process's own locale:
// nothing else in the program may depend on it.
bool locale_reads_utf8() {
  const locale_t user_locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  // Not installed: its name says what the terminal reads.
  if (user_locale == static_cast<locale_t>(0)) {
    return language::names_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                std::getenv("LANG"));
  }
  const char* codeset = ::nl_langinfo_l(CODESET, user_locale);
  const bool utf8 = codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 ||
                                           ::strcasecmp(codeset, "UTF8") == 0);
  ::freelocale(user_locale);
  return utf8;
}

std::optional<unsigned char> read_one_byte(int file) {
  unsigned char byte;
  if (posix::retry_interrupted([&] { return ::read(file, &byte, 1); }) == 1) return byte;
  return std::nullopt;
}

std::optional<unsigned char> read_key_from_terminal(int terminal) {
  const TerminalModes single_key(terminal);
  std::optional<unsigned char> key;
  for (;;) {
    unsigned char byte;
    const ssize_t got = posix::retry_interrupted([&] { return ::read(terminal, &byte, 1); });
    if (got == 1) {
      key = byte;
      break;
    }
    // A terminal that another program left non-blocking has no key yet:
    // wait for one, without changing the mode that program shares.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd waiting = {terminal, POLLIN, 0};
      if (posix::retry_interrupted([&] { return ::poll(&waiting, 1, -1); }) >= 0) continue;
    }
    break;
  }
  // What was typed behind the answer ("es" of "yes") is no command for the
  // shell that reads the terminal next.
  if (key) ::tcflush(terminal, TCIFLUSH);
  return key;
}

}  // namespace

bool is_terminal(std::FILE* stream) { return ::isatty(fileno(stream)) != 0; }

bool is_console(std::FILE* stream) { return is_terminal(stream); }

bool shows_characters(std::FILE* stream) { return is_terminal(stream) && locale_reads_utf8(); }

// The terminal reads UTF-8: the texts' UTF-8 form is its characters.
void write_characters(std::string_view utf8, std::FILE* stream) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

void occupy_closed_standard_streams() {
  // In order: each open() takes the lowest free descriptor, the closed one.
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    ::open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

std::optional<unsigned char> read_answer_key(std::FILE* input) {
  if (posix::same_file(STDIN_FILENO, fileno(input))) {
    // Standard input holds the data: the user's terminal answers, or nobody.
    const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return std::nullopt;
    const std::optional<unsigned char> key = read_key_from_terminal(terminal);
    ::close(terminal);
    return key;
  }
  if (is_terminal(stdin)) return read_key_from_terminal(STDIN_FILENO);
  // Redirected: the first byte of the input. A file is read at its start
  // without moving its offset, which the caller may share (a shell loop
  // reading lines from the same file); a pipe has no start to go back to.
  std::clearerr(stdin);
  unsigned char byte;
  const ssize_t got = posix::retry_interrupted([&] { return ::pread(STDIN_FILENO, &byte, 1, 0); });
  if (got == 1) return byte;
  if (got == 0) return std::nullopt;
  return read_one_byte(STDIN_FILENO);
}

void write_error_bytes(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void show_on_answer_terminal(ConsoleText text, std::FILE* input) {
  if (is_terminal(stdout)) return;
  // Standard input holds the data: the key comes from the controlling
  // terminal, which shows the question then.
  const bool key_from_controlling_terminal = posix::same_file(STDIN_FILENO, fileno(input));
  if (!key_from_controlling_terminal && !is_terminal(stdin)) return;
  // A person reads it: in English where the user's language is not Japanese.
  const std::string_view bytes = language::of_user() == language::Language::english ? text.english
                                 : locale_reads_utf8()                              ? text.utf8
                                                                                    : text.cp932;
  struct stat key_terminal, error_stream;
  const bool error_is_key_terminal =
      !key_from_controlling_terminal && is_terminal(stderr) &&
      ::fstat(STDIN_FILENO, &key_terminal) == 0 &&
      ::fstat(STDERR_FILENO, &error_stream) == 0 && error_stream.st_rdev == key_terminal.st_rdev;
  const int terminal =
      error_is_key_terminal ? STDERR_FILENO : ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = posix::retry_interrupted(
        [&] { return ::write(terminal, bytes.data() + done, bytes.size() - done); });
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  if (terminal != STDERR_FILENO) ::close(terminal);
}

}  // namespace kestrin::platform::console
