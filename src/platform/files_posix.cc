// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/posix_calls.h"

namespace kestrin::platform::files {

// Opens and reads the input through C streams, and answers questions about names and open streams
// from what stat and fstat report. Questions about a stream go to its descriptor, so renaming the
// file after opening does not change the answer. A failed stat or fstat counts as no, or as no
// version. Nothing is kept between calls.
std::FILE* open_for_reading(NativeName name) { return std::fopen(name, "rb"); }

std::FILE* open_for_reading_at_once(NativeName name) {
  const int fd = posix::retry_interrupted([&] { return ::open(name, O_RDONLY | O_NONBLOCK); });
  if (fd < 0) return nullptr;
  // The flag would otherwise stay on the descriptor, and a read from a still empty FIFO would fail
  // with EAGAIN, which read_input reports as an error.
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* const stream =
      flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!stream) {
    // close may overwrite errno, which tells the caller why the opening failed.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

// A pipe or FIFO read under an emulator that catches even ignored signals
// can be interrupted.
std::optional<std::size_t> read_input(std::FILE* in, void* buffer, std::size_t capacity) {
  char* const bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  for (;;) {
    errno = 0;
    // With a capacity of 512 and an interruption after 100 bytes, the next round asks for 412 at
    // offset 100.
    got += std::fread(bytes + got, 1, capacity - got, in);
    if (got == capacity || !std::ferror(in)) return got;
    if (errno != EINTR) return std::nullopt;
    // The error flag is sticky: left set, it would make a later short read at the end of the input
    // look like a failure.
    std::clearerr(in);
  }
}

bool exists(NativeName name) {
  struct stat facts;
  return ::stat(name, &facts) == 0;
}

bool is_directory(std::FILE* stream) {
  struct stat facts;
  return ::fstat(fileno(stream), &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool is_device_other_than_terminal(std::FILE* stream) {
  struct stat facts;
  return ::fstat(fileno(stream), &facts) == 0 && S_ISCHR(facts.st_mode) &&
         ::isatty(fileno(stream)) == 0;
}

std::optional<FileVersion> regular_file_version(std::FILE* stream) {
  struct stat facts;
  if (::fstat(fileno(stream), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::nullopt;
  }
  // Filled by position: modification time must come before change time, as in FileVersion, and a
  // swap would still compile.
  return FileVersion{static_cast<std::uint64_t>(facts.st_size),
                     static_cast<std::int64_t>(facts.st_mtim.tv_sec),
                     static_cast<std::int64_t>(facts.st_mtim.tv_nsec),
                     static_cast<std::int64_t>(facts.st_ctim.tv_sec),
                     static_cast<std::int64_t>(facts.st_ctim.tv_nsec),
                     static_cast<std::uint64_t>(facts.st_dev),
                     static_cast<std::uint64_t>(facts.st_ino)};
}

bool names_open_file(NativeName name, std::FILE* stream) {
  struct stat named, open;
  // stat follows symbolic links, so a link is compared as the file it leads to.
  return ::stat(name, &named) == 0 && ::fstat(fileno(stream), &open) == 0 &&
         posix::same_file(named, open);
}

bool names_directory(NativeName name) {
  struct stat facts;
  return ::stat(name, &facts) == 0 && S_ISDIR(facts.st_mode);
}

}  // namespace kestrin::platform::files
