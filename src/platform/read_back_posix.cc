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

std::FILE* reopen_for_reading(std::FILE* stream) {
  const int descriptor = fileno(stream);
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags == -1) return nullptr;
  int reopened = -1;
  if ((flags & O_ACCMODE) != O_WRONLY) {
    reopened = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  } else {
#if defined(__linux__)
    // The same file again through the process's own descriptor table,
    // checked by identity.
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    reopened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (reopened >= 0 && !posix::same_file(descriptor, reopened)) {
      ::close(reopened);
      reopened = -1;
      errno = EBADF;
    }
#else
    errno = EBADF;
#endif
  }
  if (reopened < 0) return nullptr;
  std::FILE* read_stream = ::fdopen(reopened, "rb");
  if (!read_stream) ::close(reopened);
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
  return posix::read_at(fileno(stream), buffer, size, offset, error);
}

const char* map(std::FILE* stream, std::size_t size) {
  if (size == 0) return nullptr;
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fileno(stream), 0);
  return at == MAP_FAILED ? nullptr : static_cast<const char*>(at);
}

void unmap(const char* at, std::size_t size) {
  if (at) ::munmap(const_cast<char*>(at), size);
}

std::optional<std::uint64_t> position(std::FILE* stream) {
  const off_t at = ::lseek(fileno(stream), 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

bool names_special_file(files::NativeName name) {
  struct stat facts;
  return ::stat(name, &facts) == 0 && !S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode);
}

bool is_regular_file(std::FILE* stream) {
  struct stat facts;
  return ::fstat(fileno(stream), &facts) == 0 && S_ISREG(facts.st_mode);
}

}  // namespace kestrin::platform::read_back
