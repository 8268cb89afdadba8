// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrin::testing {

namespace {

// Runs a program in a forked child set up from ChildOptions and collects its output, its end and
// its peak memory. The constructor makes the pipes and forks; the child then configures itself
// step by step up to exec, and a checked step that fails reports on standard error and exits with
// 127. The parent keeps its pipe ends for wait(), which serves them all in one poll loop and then
// reaps the child. A child never waited for is killed by the destructor. The remaining functions
// help tests find programs and watch for a condition or a new file.
[[noreturn]] void child_fail(const char* what) {
  // The child ends either way: a failed report has nowhere else to go.
  [[maybe_unused]] const ssize_t written =
      ::write(STDERR_FILENO, what, std::char_traits<char>::length(what));
  ::_exit(127);
}

// Fills a pipe to its capacity from its write end.
std::size_t fill_pipe(int fd) {
  // The flags belong to the open pipe end, which the child later shares as its standard output.
  // They are restored afterwards, or the child's writes would fail with EAGAIN instead of
  // blocking.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const char filler[4096] = {};
  std::size_t filled = 0;
  // Ends at the first write that finds no room. For a pipe of 65536 bytes, 16 writes of 4096
  // succeed, the next fails with EAGAIN, and 65536 is returned.
  for (ssize_t put; (put = ::write(fd, filler, sizeof filler)) > 0;) {
    filled += static_cast<std::size_t>(put);
  }
  ::fcntl(fd, F_SETFL, flags);
  return filled;
}

}  // namespace

void start_with_default_signals(const std::vector<int>& ignored) {
  // Ignored signals stay ignored across exec, so without this reset the program would inherit the
  // SIGPIPE setting made in the ChildProcess constructor.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::signal(signal_number, SIG_DFL);  // fails harmlessly for SIGKILL, SIGSTOP
  }
  for (const int signal_number : ignored) ::signal(signal_number, SIG_IGN);
  // The mask of blocked signals survives exec too.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

void drop_locale_variables() {
  // Names are gathered first because unsetenv changes the environ array that the loop walks.
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

ChildProcess::ChildProcess(const std::string& program,
                           const std::vector<std::string>& arguments,
                           const ChildOptions& options)
    : stdin_bytes_(options.stdin_bytes) {
  // A child that exits without reading its input must not end the tests.
  ::signal(SIGPIPE, SIG_IGN);
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stdin_bytes && ::pipe(in_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Done before the fork, so the pipe is full before the child can write. The count lets wait()
  // cut the filler off again.
  if (options.full_standard_output) prefilled_out_ = fill_pipe(out_pipe[1]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // setsid fails for a process group leader, which a freshly forked child is not.
    if (options.without_terminal && ::setsid() < 0) child_fail("setsid\n");
    if (options.stdin_bytes) {
      ::dup2(in_pipe[0], STDIN_FILENO);
    } else {
      const int in = ::open(options.stdin_path.c_str(), O_RDONLY);
      if (in < 0) child_fail("cannot open stdin\n");
      ::lseek(in, options.stdin_offset, SEEK_SET);
      ::dup2(in, STDIN_FILENO);
    }
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Must follow the dup2 calls. It also closes the child's copy of the input pipe's write end;
    // with that open, the program would never see the end of its own input.
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    if (!options.working_directory.empty() &&
        ::chdir(options.working_directory.c_str()) != 0) {
      child_fail("cannot chdir\n");
    }
    start_with_default_signals(options.ignored_signals);
    if (options.file_size_limit) {
      struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit) {
      struct rlimit limit = {*options.address_space_limit, *options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.user) {
      // A pipe given as standard input is the other user's, so that the
      // program can open it again as /dev/stdin.
      if (options.stdin_bytes && ::fchown(STDIN_FILENO, *options.user, *options.user) != 0) {
        child_fail("cannot give standard input to the user\n");
      }
      // Groups go before the user, since a process that has given up root may no longer change
      // them. EPERM is accepted here because a caller without privileges cannot call setgroups at
      // all.
      if (::setgroups(0, nullptr) != 0 && errno != EPERM) child_fail("setgroups\n");
      if (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0) {
        child_fail("cannot change user\n");
      }
    }
    if (options.drop_inherited_locale) drop_locale_variables();
    // The second pass of the publishing tests (see tests/CMakeLists.txt):
    // every program run gets the library that refuses unnamed files, and
    // starts no guard; a test's own entries still decide.
    if (const char* preload = std::getenv("KESTRIN_TEST_NAMED_TEMPORARY_PASS")) {
      ::setenv("LD_PRELOAD", preload, 1);
      ::setenv("KESTRIN_TEST_REFUSE_UNNAMED", "1", 1);
      ::setenv("KESTRIN_TEST_REFUSE_FORK", "1", 1);
      // A sanitizer runtime must otherwise be loaded first.
      std::string sanitizer = "verify_asan_link_order=0";
      if (const char* options = std::getenv("ASAN_OPTIONS")) sanitizer = options + (":" + sanitizer);
      ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
    }
    // putenv keeps the pointer instead of copying; the strings in `options` last until exec.
    for (const std::string& entry : options.environment) {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
    ::execv(program.c_str(), argv.data());
    child_fail("exec failed\n");
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (options.stdin_bytes) {
    ::close(in_pipe[0]);
    in_fd_ = in_pipe[1];
  }
}

ChildProcess::~ChildProcess() {
  // Once wait() has reaped the child, its pid may belong to another process, so it must not be
  // signalled.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {out_fd_, err_fd_, in_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::send_signal(int signal_number) { ::kill(pid_, signal_number); }

ChildResult ChildProcess::wait() {
  ChildResult result;
  std::size_t stdin_written = 0;
  // A blocking write of a large input could deadlock: the parent stuck on a full input pipe, the
  // child stuck on an output pipe that nobody drains.
  if (in_fd_ >= 0) ::fcntl(in_fd_, F_SETFL, O_NONBLOCK);
  if (in_fd_ >= 0 && stdin_bytes_->empty()) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  int open_outputs = 2;
  pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {in_fd_, POLLOUT, 0}};
  // Ends when both outputs reach their end, which needs every process that inherited them to have
  // closed them, not just the child.
  while (open_outputs > 0) {
    // poll skips negative descriptors, so streams already closed can stay in the array.
    fds[2].fd = in_fd_;
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP alone marks a drained pipe with no writer left; the read then returns 0 and the
      // stream is closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      }
    }
    if (in_fd_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::string& bytes = *stdin_bytes_;
      const ssize_t put = ::write(in_fd_, bytes.data() + stdin_written,
                                  bytes.size() - stdin_written);
      if (put > 0) stdin_written += static_cast<std::size_t>(put);
      // An error such as EPIPE, from a child that stopped reading, counts as all input written, so
      // the pipe is closed and the outputs are still collected.
      if (put < 0 && errno != EAGAIN) stdin_written = bytes.size();
      if (stdin_written == bytes.size()) {
        ::close(in_fd_);
        in_fd_ = -1;
      }
    }
  }
  out_fd_ = err_fd_ = -1;
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
  // A pipe keeps its order, so the filler stands in front of the child's own output.
  result.out.erase(0, prefilled_out_);
  int status = 0;
  struct rusage usage = {};
  // wait4 rather than waitpid, for the resource usage of this one child.
  while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  ended_ = true;
  result.peak_memory_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ChildResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments,
                        const ChildOptions& options) {
  // If wait() throws, the temporary's destructor still kills and reaps the child.
  return ChildProcess(program, arguments, options).wait();
}

uid_t unprivileged_user() {
  const passwd* entry = ::getpwnam("nobody");
  return entry ? entry->pw_uid : 65534;
}

bool on_path(const std::string& program) { return !find_on_path(program).empty(); }

std::string find_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string directories(path);
  std::size_t start = 0;
  // For "/usr/bin:/bin", the first round takes characters 0 to 7 and moves `start` to 9; the
  // second finds no colon and is the last.
  while (start <= directories.size()) {
    const std::size_t end = directories.find(':', start);
    const std::string directory = directories.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = directory + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

bool wait_until(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the clock, so it is checked at least once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The links under /proc hold absolute, resolved paths, so `directory` must be given in that form,
// without a trailing slash, to match as a prefix.
bool made_new_file(pid_t pid, const std::string& directory, bool with_data) {
  const auto is_new_file = [](const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && (name.front() == '.' || name.front() == '#');
  };
  // Given an entry of /proc/PID/fd, stat follows it to the open file itself, so this works for a
  // file without a name too.
  const auto holds_data = [](const std::filesystem::path& path) {
    struct stat facts;
    return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size > 0;
  };
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd", error)) {
    // A descriptor may be closed between the listing and this call; such an entry is passed over.
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable && target.string().rfind(directory + "/", 0) == 0 && is_new_file(target) &&
        (!with_data || holds_data(entry.path()))) {
      return true;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (is_new_file(entry.path()) && (!with_data || holds_data(entry.path()))) return true;
  }
  return false;
}

}  // namespace kestrin::testing
