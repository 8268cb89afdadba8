// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: copies between files that cannot be
// made or that fill the disk.
// - $KESTRIN_TEST_NO_COPY_FILE_RANGE: copy_file_range fails with EXDEV, as
//   between two file systems that cannot copy to each other.
// - $KESTRIN_TEST_FAIL_COPY_AFTER: once copy_file_range and pwrite together
//   have written that many bytes, they fail with ENOSPC (a disk that fills
//   up while a file is copied).
// - $KESTRIN_TEST_FULL_DISK_FOR: fallocate of the file whose name ends in it
//   fails with ENOSPC (no room on the disk for what is to be copied in).
// - $KESTRIN_TEST_HOLD_COPY: the first copy_file_range or pwrite first waits
//   for the end of the FIFO it names (a slow disk): the test holds the run
//   while it copies records into an output written in place.
// It defines pwrite itself, which fortified headers may define inline.
#undef _FORTIFY_SOURCE

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "interposing.h"

namespace {

using kestrin::preloaded::names_file;
using kestrin::preloaded::next_definition;

// Whether a reservation of room in `fd` meets a full disk.
bool disk_full_for(int fd) {
  const char* name = std::getenv("KESTRIN_TEST_FULL_DISK_FOR");
  return name && names_file(fd, name);
}

// How many of `count` bytes a copying call may write before the disk is
// full; -1 when none may.
std::atomic<std::size_t> bytes_copied{0};
ssize_t copy_allowance(std::size_t count) {
  static std::atomic<bool> held{false};
  if (const char* fifo = std::getenv("KESTRIN_TEST_HOLD_COPY"); fifo && !held.exchange(true)) {
    kestrin::preloaded::wait_for_end_of(fifo);
  }
  const char* limit_text = std::getenv("KESTRIN_TEST_FAIL_COPY_AFTER");
  if (!limit_text) return static_cast<ssize_t>(count);
  const std::size_t limit = std::strtoull(limit_text, nullptr, 10);
  const std::size_t copied = bytes_copied.load();
  if (copied >= limit) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(std::min(count, limit - copied));
}

void count_copied(ssize_t written) {
  if (written > 0) bytes_copied += static_cast<std::size_t>(written);
}

}  // namespace

extern "C" ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset,
                                   std::size_t count, unsigned int flags) {
  using CopyFileRange = ssize_t (*)(int, off64_t*, int, off64_t*, std::size_t, unsigned int);
  static const auto real_copy_file_range = next_definition<CopyFileRange>("copy_file_range");
  if (std::getenv("KESTRIN_TEST_NO_COPY_FILE_RANGE")) {
    errno = EXDEV;
    return -1;
  }
  const ssize_t allowed = copy_allowance(count);
  if (allowed < 0) return -1;
  const ssize_t copied = real_copy_file_range(from, from_offset, to, to_offset,
                                              static_cast<std::size_t>(allowed), flags);
  count_copied(copied);
  return copied;
}

extern "C" ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  using Pwrite = ssize_t (*)(int, const void*, std::size_t, off_t);
  static const auto real_pwrite = next_definition<Pwrite>("pwrite");
  const ssize_t allowed = copy_allowance(count);
  if (allowed < 0) return -1;
  const ssize_t written = real_pwrite(fd, buffer, static_cast<std::size_t>(allowed), offset);
  count_copied(written);
  return written;
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, std::size_t count, off64_t offset) {
  using Pwrite64 = ssize_t (*)(int, const void*, std::size_t, off64_t);
  static const auto real_pwrite64 = next_definition<Pwrite64>("pwrite64");
  const ssize_t allowed = copy_allowance(count);
  if (allowed < 0) return -1;
  const ssize_t written = real_pwrite64(fd, buffer, static_cast<std::size_t>(allowed), offset);
  count_copied(written);
  return written;
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  using Fallocate = int (*)(int, int, off_t, off_t);
  static const auto real_fallocate = next_definition<Fallocate>("fallocate");
  if (disk_full_for(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real_fallocate(fd, mode, offset, length);
}

extern "C" int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  using Fallocate64 = int (*)(int, int, off64_t, off64_t);
  static const auto real_fallocate64 = next_definition<Fallocate64>("fallocate64");
  if (disk_full_for(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real_fallocate64(fd, mode, offset, length);
}
