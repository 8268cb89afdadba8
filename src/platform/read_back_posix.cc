// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_calls.h"
#include "platform/read_back.h"

namespace kestrin::platform::read_back {

// Works on the file behind a stdio stream through its descriptor, so bytes still in the stream's
// buffer are not seen until it is flushed. Failures come back as null, nullopt or false.
std::FILE* reopen_for_reading(std::FILE* stream) {
  const int descriptor = fileno(stream);
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags == -1) return nullptr;
  // A readable descriptor is duplicated, at 3 or above, and shares its file offset with the
  // original. Duplicating cannot add read access, so a write-only one is opened anew.
  posix::Descriptor reopened =
      (flags & O_ACCMODE) != O_WRONLY
          ? posix::Descriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3))
          : posix::reopen_by_identity(descriptor, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!reopened.valid()) return nullptr;
  std::FILE* read_stream = ::fdopen(reopened.get(), "rb");
  if (read_stream) (void)reopened.release();  // the stream's now
  return read_stream;
}

std::optional<std::uint64_t> size_of(std::FILE* stream, int& error) {
  struct stat facts;
  if (::fstat(fileno(stream), &facts) != 0) {
    error = errno;
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(facts.st_size);
}

std::optional<std::size_t> read_at(std::FILE* stream, void* buffer, std::size_t size,
                                   std::uint64_t offset, int& error) {
  system_error::Code failure;
  const std::optional<std::size_t> got =
      posix::pread_up_to_end(fileno(stream), buffer, size, offset, failure);
  if (!got) error = static_cast<int>(failure.value);
  return got;
}

const char* map(std::FILE* stream, std::size_t size) {
  // mmap refuses a zero length, so an empty file gives null too.
  if (size == 0) return nullptr;
  // `size` must not reach beyond the file's last page: touching such memory raises SIGBUS.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fileno(stream), 0);
  return at == MAP_FAILED ? nullptr : static_cast<const char*>(at);
}

void unmap(const char* at, std::size_t size) {
  // Takes map's null as well; `size` must be the one given to map.
  if (at) ::munmap(const_cast<char*>(at), size);
}

std::optional<std::uint64_t> position(std::FILE* stream) {
  // Seeking by 0 moves nothing; a pipe fails with ESPIPE.
  const off_t at = ::lseek(fileno(stream), 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

bool names_special_file(files::NativeName name) {
  struct stat facts;
  // stat follows symbolic links, so a link to /dev/null counts as special; a missing name gives
  // false.
  return ::stat(name, &facts) == 0 && !S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode);
}

bool is_regular_file(std::FILE* stream) {
  struct stat facts;
  return ::fstat(fileno(stream), &facts) == 0 && S_ISREG(facts.st_mode);
}

}  // namespace kestrin::platform::read_back
