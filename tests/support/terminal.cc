// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace kestrin::testing {

namespace {

// Generous: a loaded CI machine may be slow to schedule the child.
constexpr auto time_limit = std::chrono::seconds(20);

}  // namespace

// Prepares everything in order: the pseudo-terminal, its initial modes, the keys typed ahead, then
// the fork. Afterwards leader_ is the direct child, the one the test can wait for, and pid_ is the
// process that runs the program. They differ only under job control, where the program is a
// grandchild.
TerminalSession::TerminalSession(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& working_directory,
                                 const TerminalOptions& options) {
  // O_NOCTTY keeps this from becoming the test's own controlling terminal; the child claims it
  // after setsid, which makes it a session leader as TIOCSCTTY requires.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const char* slave_name = ::ptsname(master_);
  // The test keeps the terminal open too, to read its modes at any time.
  slave_ = ::open(slave_name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) throw std::runtime_error("cannot open terminal");
  ::tcgetattr(slave_, &initial_modes_);
  if (!options.typed_ahead.empty()) {
    type(options.typed_ahead);
    // The terminal takes keys in asynchronously: once it has echoed them they
    // wait in its input queue, before the program starts.
    if (!wait_for_text(options.typed_ahead)) {
      throw std::runtime_error("no echo of typed keys");
    }
  }

  // These pointers borrow from the caller's strings, which outlive the fork; execv needs the null
  // at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  int program_pid[2] = {-1, -1};
  if (options.job_control && ::pipe(program_pid) != 0) throw std::runtime_error("pipe failed");
  leader_ = ::fork();
  if (leader_ < 0) throw std::runtime_error("fork failed");
  if (leader_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, STDIN_FILENO);
    ::dup2(slave_, STDOUT_FILENO);
    ::dup2(slave_, STDERR_FILENO);
    if (options.job_control) {
      // The leader stays behind in the shell's role. With a parent in the same session but another
      // process group, the job's group is not orphaned, so SIGTSTP can stop it.
      const pid_t job = ::fork();
      if (job < 0) ::_exit(126);
      if (job > 0) {
        // The leader tells the test which process runs the program, then
        // ends as the program ends.
        if (::write(program_pid[1], &job, sizeof job) != sizeof job) ::_exit(126);
        ::close(program_pid[1]);
        for (int fd = 0; fd < 256; ++fd) ::close(fd);
        int status = 0;
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        // The leader repeats the job's ending, exit status or signal, because wait_for_end can
        // only see the leader's.
        if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
        start_with_default_signals();
        ::kill(::getpid(), WTERMSIG(status));
        ::_exit(126);
      }
      // The job takes the terminal's foreground, as a shell hands it over.
      ::setpgid(0, 0);
      ::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    }
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    // A relative program path is resolved after this change of directory. Failures leave through
    // _exit, so the child never flushes stdio buffers copied from the test.
    if (::chdir(working_directory.c_str()) != 0) ::_exit(126);
    start_with_default_signals(options.ignored_signals);
    drop_locale_variables();
    for (const std::string& entry : options.environment) {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  pid_ = leader_;
  if (options.job_control) {
    ::close(program_pid[1]);
    // The test's write end is closed by now, so a leader that dies before writing gives end of
    // file here, not an endless wait.
    const bool told = ::read(program_pid[0], &pid_, sizeof pid_) == sizeof pid_;
    ::close(program_pid[0]);
    if (!told) throw std::runtime_error("no job started");
  }
}

TerminalSession::~TerminalSession() {
  // Once wait_for_end has reaped the leader, its number may belong to another process, so nothing
  // is killed then.
  if (!ended_ && leader_ > 0) {
    ::kill(pid_, SIGKILL);
    ::kill(leader_, SIGKILL);
    ::waitpid(leader_, nullptr, 0);
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

termios TerminalSession::modes() const {
  termios current{};
  ::tcgetattr(slave_, &current);
  return current;
}

// Does one poll and at most one read, so long output takes several calls. A timeout and an error
// both leave shown_ unchanged.
void TerminalSession::read_available(int timeout_ms) {
  pollfd master = {master_, POLLIN, 0};
  if (::poll(&master, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got > 0) shown_.append(buffer, static_cast<std::size_t>(got));
}

// The text must be the last thing shown: "> " matches "name> " but not "name> x".
bool TerminalSession::wait_for_text(const std::string& text) {
  return wait_for_shown([&](const std::string& shown) {
    return shown.size() >= text.size() &&
           shown.compare(shown.size() - text.size(), text.size(), text) == 0;
  });
}

// The condition gets all output since the start and is asked before each read, so earlier output
// can satisfy it at once.
bool TerminalSession::wait_for_shown(
    const std::function<bool(const std::string&)>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition(shown_)) return true;
    read_available(50);
  }
  return false;
}

bool TerminalSession::wait_for_modes(
    const std::function<bool(const termios&)>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition(modes())) return true;
    // No output is expected while the modes change; poll briefly.
    read_available(1);
  }
  return false;
}

// The program receives these bytes as keyboard input; while ISIG is set, a control character can
// therefore raise a signal instead.
void TerminalSession::type(const std::string& keys) {
  if (::write(master_, keys.data(), keys.size()) !=
      static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("cannot type");
  }
}

void TerminalSession::send_signal(int signal_number) {
  ::kill(pid_, signal_number);
}

bool TerminalSession::wait_for_stop() {
  const std::string status_file = "/proc/" + std::to_string(pid_) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The state follows the command's name in parentheses.
    std::ifstream status(status_file);
    const std::string line((std::istreambuf_iterator<char>(status)),
                           std::istreambuf_iterator<char>());
    // The name may itself contain a parenthesis, so the last one counts: in "42 (a) b) T 1" it is
    // at index 8 and the state at 10.
    const std::size_t name_end = line.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < line.size() &&
        line[name_end + 2] == 'T') {
      return true;
    }
    read_available(1);
  }
  return false;
}

TerminalSession::Ending TerminalSession::wait_for_end() {
  Ending ending;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    // Polling instead of blocking lets the loop keep reading, so a program with much output does
    // not stall on a full terminal.
    const pid_t done = ::waitpid(leader_, &status, WNOHANG);
    if (done == leader_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(leader_, &status, 0);
      break;
    }
    read_available(10);
  }
  // Tells the destructor that the leader is already reaped.
  ended_ = true;
  // Collect what is still in the terminal's output queue.
  for (std::size_t before = ~std::size_t{0}; before != shown_.size();) {
    // The loop ends with the first pass that adds nothing; its start value matches no real size,
    // so at least one pass runs.
    before = shown_.size();
    read_available(0);
  }
  if (WIFEXITED(status)) ending.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

// Compares field by field, as a memcmp of the whole structure would include padding. Line speeds
// are not compared.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Mirrors the terminal's usual output processing: "a\nb" becomes "a\r\nb".
std::string on_terminal(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// All three flags must be off; a single one still set makes this false.
bool waiting_for_key(const termios& modes) {
  return (modes.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

}  // namespace kestrin::testing
