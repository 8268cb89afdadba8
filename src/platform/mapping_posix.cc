// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/mapping.h"
#include "platform/posix_calls.h"

namespace kestrin::platform::mapping {

// Lets the output be written through shared mappings of its file. A file that passes the check
// here is opened for reading and writing, given its blocks by reserve, then mapped window by
// window, each prepared, filled and unmapped. Failures come back as errno values, which
// refused_here sorts into those that call for another path and those that end the output. The
// functions keep no state of their own.
bool is_empty_regular_file(int descriptor) {
  struct stat facts;
  const int flags = ::fcntl(descriptor, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY && !(flags & O_APPEND) &&
         ::fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size == 0;
}

int open_for_mapping(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags == -1) return -1;
  // The duplicate shares its offset with the original but is closed separately; numbering from 3
  // keeps it off the standard streams.
  if ((flags & O_ACCMODE) == O_RDWR) return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  return posix::reopen_by_identity(descriptor, O_RDWR | O_NOCTTY).release();
}

void close_descriptor(int descriptor) { ::close(descriptor); }

std::optional<std::uint64_t> current_offset(int descriptor) {
  const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
  if (offset < 0) return std::nullopt;
  return static_cast<std::uint64_t>(offset);
}

namespace {

// A call that returns 0 or -1 with errno, made again while a signal
// interrupts it. Returns 0 or the errno value.
template <typename Call>
int uninterrupted(Call call) {
  return posix::retry_interrupted(call) == 0 ? 0 : errno;
}

}  // namespace

int reserve(int descriptor, std::uint64_t size) {
#if defined(__linux__)
  // fallocate rejects a length of 0 with EINVAL, though an empty file needs no blocks.
  if (size == 0) return 0;
  // Not posix_fallocate: where the file system cannot reserve, it writes
  // zeros instead, which costs what the mapping should save.
  return uninterrupted([&] { return ::fallocate(descriptor, 0, 0, static_cast<off_t>(size)); });
#else
  (void)descriptor;
  (void)size;
  return EOPNOTSUPP;
#endif
}

bool refused_here(int error) {
  // Another path would meet these four as well: no space, file too large, quota used up, failing
  // device. Any other value counts as a refusal, even 0, so ask only after a failure.
  return error != ENOSPC && error != EFBIG && error != EDQUOT && error != EIO;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

char* map_for_writing(int descriptor, std::uint64_t offset, std::size_t length,
                      int& error) {
  // MAP_SHARED carries the writes to the file; a private mapping would keep them in this process.
  void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor,
                    static_cast<off_t>(offset));
  if (at == MAP_FAILED) {
    error = errno;
    return nullptr;
  }
  return static_cast<char*>(at);
}

int prepare_for_writing(char* at, std::size_t length) {
#if defined(MADV_POPULATE_WRITE)
  // An address inside a page gives EINVAL too and would come out as ENOSYS, so `at` must start a
  // page.
  const int error = uninterrupted([&] { return ::madvise(at, length, MADV_POPULATE_WRITE); });
  // EINVAL: a kernel older than the call.
  return error == EINVAL ? ENOSYS : error;
#else
  (void)at;
  (void)length;
  return ENOSYS;
#endif
}

void unmap(char* at, std::size_t length) { ::munmap(at, length); }

std::optional<std::size_t> read_at(int descriptor, void* buffer, std::size_t size,
                                   std::uint64_t offset, int& error) {
  system_error::Code failure;
  const std::optional<std::size_t> got =
      posix::pread_up_to_end(descriptor, buffer, size, offset, failure);
  // A count of 0 at the end of the file is a success; `error` is set only when there is no count.
  if (!got) error = static_cast<int>(failure.value);
  return got;
}

int make_empty(int descriptor) {
  // Unmap first: touching a mapped page beyond the new end raises SIGBUS.
  return uninterrupted([&] { return ::ftruncate(descriptor, 0); });
}

unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t cores;
  // A process bound to 2 of 16 cores gets 2 here, while the fallback below would count all 16
  // online.
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace kestrin::platform::mapping
