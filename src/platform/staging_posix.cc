// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/posix_calls.h"
#include "platform/staging.h"

namespace kestrin::platform::staging {

namespace {

std::string private_directory() {
  const char* directory = std::getenv("TMPDIR");
  return directory && *directory ? directory : "/tmp";
}

// Where the system has no unnamed files: a new file under a unique name,
// removed at once. Every catchable signal waits meanwhile, so that none can
// end the process while the file has its name.
int create_and_unlink(const std::string& directory) {
  std::string path = directory + "/.kestrin.XXXXXX";
  sigset_t every_signal, previous;
  sigfillset(&every_signal);
  ::pthread_sigmask(SIG_SETMASK, &every_signal, &previous);
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) ::unlink(path.c_str());
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return fd;
}

// Writes all `size` bytes at `offset`, going on after interruptions.
int write_all_at(int to, const char* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written =
        posix::retry_interrupted([&] { return ::pwrite(to, bytes, size, offset); });
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return 0;
}

// Copies `size` bytes from the start of `from` to the start of `to` by
// reading and writing, where the system cannot copy between the two files
// itself.
int copy_by_reading(int from, int to, off_t size) {
  constexpr std::size_t usual_buffer = std::size_t{256} << 10;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[usual_buffer]);
  char small_buffer[4096];
  char* const bytes = buffer ? buffer.get() : small_buffer;
  const std::size_t capacity = buffer ? usual_buffer : sizeof small_buffer;
  for (off_t at = 0; at < size;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(capacity)));
    const ssize_t got = posix::retry_interrupted([&] { return ::pread(from, bytes, wanted, at); });
    if (got < 0) return errno;
    if (got == 0) return EIO;  // the private file cannot shrink
    if (const int error = write_all_at(to, bytes, static_cast<std::size_t>(got), at)) {
      return error;
    }
    at += got;
  }
  return 0;
}

// Copies `size` bytes from the start of `from` to the start of `to`: within
// the system where it can, which needs no buffer here.
int copy_file(int from, int to, off_t size) {
#if defined(__linux__)
  off_t read_at = 0, written_at = 0;
  while (read_at < size) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<off_t>(size - read_at, off_t{1} << 30));
    const ssize_t copied = posix::retry_interrupted(
        [&] { return ::copy_file_range(from, &read_at, to, &written_at, chunk, 0); });
    if (copied > 0) continue;
    if (copied == 0) return EIO;  // the private file cannot shrink
    // Files on different file systems, or a system without the call: nothing
    // has been copied yet, so the plain way starts from the beginning.
    if (read_at == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EBADF)) {
      return copy_by_reading(from, to, size);
    }
    return errno;
  }
  return 0;
#else
  return copy_by_reading(from, to, size);
#endif
}

// Whether `size` bytes fit into `to` before anything is changed: within the
// file-size limit (which records in memory never met), and on the file
// system, which reserves the blocks beyond the old content without changing
// it. Cutting the file first frees its blocks, so those reserved stay
// enough. Returns 0 or the error code.
int check_room(int to, off_t size) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return EFBIG;
  }
#if defined(__linux__)
  if (size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINTR) {
    return errno;
  }
#endif
  return 0;
}

}  // namespace

StagedRecords::~StagedRecords() {
  if (stream_) std::fclose(stream_);
  std::free(memory_);
}

int StagedRecords::create_private_file() {
  const std::string directory = private_directory();
  int fd = -1;
  errno = EOPNOTSUPP;
#if defined(O_TMPFILE)
  fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  // EISDIR: a kernel older than unnamed files opened the directory itself.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = create_and_unlink(directory);
  }
  if (fd < 0) return errno;
  stream_ = ::fdopen(fd, "w+b");
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // The pipeline writes whole blocks: no buffer of the stream's own.
  std::setvbuf(stream_, nullptr, _IONBF, 0);
  directory_ = directory;
  return 0;
}

int StagedRecords::create_in_memory() {
#if defined(__linux__)
  // A file that lives in memory: it reads back as any private file does
  // (--verify), and the records can be mapped into it.
  const int fd = ::memfd_create("kestrin-records", MFD_CLOEXEC);
  if (fd >= 0) {
    stream_ = ::fdopen(fd, "w+b");
    if (stream_) {
      std::setvbuf(stream_, nullptr, _IONBF, 0);
      return 0;
    }
    ::close(fd);
  }
#endif
  stream_ = ::open_memstream(&memory_, &memory_size_);
  if (!stream_) return errno;
  in_memory_ = true;
  return 0;
}

int StagedRecords::copy_into(std::FILE* destination, bool& touched) {
  touched = false;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) return errno ? errno : EIO;
  const int to = fileno(destination);
  off_t size = static_cast<off_t>(memory_size_);
  if (!in_memory_) {
    struct stat facts;
    if (::fstat(fileno(stream_), &facts) != 0) return errno;
    size = facts.st_size;
  }
  if (const int error = check_room(to, size)) return error;
  if (std::fflush(destination) != 0 || ::ftruncate(to, 0) != 0) return errno;
  touched = true;
  if (in_memory_) return write_all_at(to, memory_, memory_size_, 0);
  return copy_file(fileno(stream_), to, size);
}

}  // namespace kestrin::platform::staging
