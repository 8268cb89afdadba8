// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the POSIX sources share of the system calls: the retry of a call that
// a signal interrupted, reads at an offset, and what makes two files the
// same. Plain inline code that allocates nothing: the retry and the
// comparisons may run in a signal handler or in a child after clone.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrin::platform::posix {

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

// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
// Nothing on an error, whose code goes to `error`.
inline std::optional<std::size_t> read_at(int descriptor, void* buffer, std::size_t size,
                                          std::uint64_t offset, int& error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t read = retry_interrupted([&] {
      return ::pread(descriptor, static_cast<char*>(buffer) + got, size - got,
                     static_cast<off_t>(offset + got));
    });
    if (read == 0) break;
    if (read < 0) {
      error = errno;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(read);
  }
  return got;
}

}  // namespace kestrin::platform::posix
