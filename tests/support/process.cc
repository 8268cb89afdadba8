#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kestrin::testing {

namespace {

[[noreturn]] void child_fail(const char* what) {
  ::write(STDERR_FILENO, what, std::char_traits<char>::length(what));
  ::_exit(127);
}

}  // namespace

ChildResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments,
                        const ChildOptions& options) {
  // A child that exits without reading its input must not end the tests.
  ::signal(SIGPIPE, SIG_IGN);
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stdin_bytes && ::pipe(in_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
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
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    if (!options.working_directory.empty() &&
        ::chdir(options.working_directory.c_str()) != 0) {
      child_fail("cannot chdir\n");
    }
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.user) {
      if (::setgroups(0, nullptr) != 0 && errno != EPERM) child_fail("setgroups\n");
      if (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0) {
        child_fail("cannot change user\n");
      }
    }
    for (const std::string& entry : options.environment) {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
    ::execv(program.c_str(), argv.data());
    child_fail("exec failed\n");
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (options.stdin_bytes) ::close(in_pipe[0]);

  ChildResult result;
  std::size_t stdin_written = 0;
  int stdin_fd = options.stdin_bytes ? in_pipe[1] : -1;
  if (stdin_fd >= 0) ::fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
  if (stdin_fd >= 0 && options.stdin_bytes->empty()) {
    ::close(stdin_fd);
    stdin_fd = -1;
  }
  int open_outputs = 2;
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0},
                   {stdin_fd, POLLOUT, 0}};
  while (open_outputs > 0) {
    fds[2].fd = stdin_fd;
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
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
    if (stdin_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::string& bytes = *options.stdin_bytes;
      const ssize_t put = ::write(stdin_fd, bytes.data() + stdin_written,
                                  bytes.size() - stdin_written);
      if (put > 0) stdin_written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN) stdin_written = bytes.size();
      if (stdin_written == bytes.size()) {
        ::close(stdin_fd);
        stdin_fd = -1;
      }
    }
  }
  if (stdin_fd >= 0) ::close(stdin_fd);
  int status = 0;
  struct rusage usage = {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_memory_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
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

}  // namespace kestrin::testing
