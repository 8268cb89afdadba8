// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the POSIX sources share of the system calls: the retry of a call that
// a signal interrupted, an owned descriptor, reads at an offset, what makes
// two files the same, reopening a file by its descriptor, and taking over a
// signal. The retry and the comparisons allocate nothing: they may run in a
// signal handler or in a child after clone.
//
// A failure inside the platform layer travels as a system_error::Code (0:
// none), which no caller may drop; a call that also gives a value returns
// it (or nothing) and puts its Code in an argument.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/system_error.h"

namespace kestrin::platform::posix {

using system_error::Code;

// errno as the failed call left it: system_error::last() on POSIX.
inline Code last_error() { return {errno}; }

// Makes the call again for as long as a signal interrupts it (-1 with EINTR);
// returns what the last call returned, errno as it left it.
template <typename Call>
auto retry_interrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Whether the status is that of the file with this device and inode number.
inline bool same_file(const struct stat& facts, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(facts.st_dev) == device &&
         static_cast<std::uint64_t>(facts.st_ino) == inode;
}

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether both descriptors are open on the same file.
inline bool same_file(int a, int b) {
  struct stat a_status, b_status;
  return ::fstat(a, &a_status) == 0 && ::fstat(b, &b_status) == 0 &&
         same_file(a_status, b_status);
}

// An open descriptor owned by one object, closed when it ends; errno stays
// as it was, so that a failure's code can be taken after the cleanup.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over, to a stream or to a field that closes it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int kept = errno;
      ::close(fd_);
      errno = kept;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Reads up to `size` bytes at `offset` by pread, fewer only at the end of
// the file. Nothing on an error, whose code goes to `error`.
[[nodiscard]] inline std::optional<std::size_t> pread_up_to_end(int descriptor, void* buffer,
                                                                std::size_t size,
                                                                std::uint64_t offset,
                                                                Code& error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t read = retry_interrupted([&] {
      return ::pread(descriptor, static_cast<char*>(buffer) + got, size - got,
                     static_cast<off_t>(offset + got));
    });
    if (read == 0) break;
    if (read < 0) {
      error = last_error();
      return std::nullopt;
    }
    got += static_cast<std::size_t>(read);
  }
  return got;
}

// The file open as `descriptor` opened once more with `flags` (O_CLOEXEC
// added), through the process's own descriptor table and checked by
// identity, as the entry's name is only a way to it: for another access mode
// than the descriptor's. Nothing valid where that fails, with the code in
// errno: EBADF where the entry leads to another file or the system has no
// such table.
[[nodiscard]] inline Descriptor reopen_by_identity(int descriptor, int flags) {
#if defined(__linux__)
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  Descriptor reopened(::open(path.c_str(), flags | O_CLOEXEC));
  if (reopened.valid() && !same_file(descriptor, reopened.get())) {
    reopened.reset();
    errno = EBADF;
  }
  return reopened;
#else
  (void)descriptor;
  (void)flags;
  errno = EBADF;
  return Descriptor();
#endif
}

// Installs `action` for the signal only where its action now is the
// default: a signal ignored when the process started stays ignored, and a
// handler another part of the process set stays too. True when installed;
// `previous` is then what to put back.
[[nodiscard]] inline bool take_over_default_action(int signal_number,
                                                   const struct sigaction& action,
                                                   struct sigaction& previous) {
  // One call on the usual path: installed at once, put back where the
  // action was not the default.
  if (::sigaction(signal_number, &action, &previous) != 0) return false;
  if (previous.sa_flags & SA_SIGINFO || previous.sa_handler != SIG_DFL) {
    ::sigaction(signal_number, &previous, nullptr);
    return false;
  }
  return true;
}

}  // namespace kestrin::platform::posix

// What only the POSIX sources of the other areas share.
namespace kestrin::platform::signals {

// Every signal a handler can catch whose default action ends the process,
// with or without a core file: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, SIGPIPE, SIGXCPU, SIGSEGV and the others, SIGRTMIN..SIGRTMAX
// included. For whatever must be put right before such a signal ends the
// process. Made on the first call, which must not be in a signal handler.
std::span<const int> terminating_signals();

}  // namespace kestrin::platform::signals

namespace kestrin::platform::staging {

// Copies the whole of the open file `from` into `to`, an open regular file
// for writing, as StagedRecords::copy_into does. `touched` says whether `to`
// had been changed by then.
[[nodiscard]] system_error::Code copy_whole_file(int from, int to, bool& touched);

}  // namespace kestrin::platform::staging
