// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Preloaded into a child to act as a slow or failing file system would, and
// to report what the child's own C library sees. Each part acts only when its
// variable is set:
// - $KESTRIN_TEST_FAIL_CLOSE: fclose of a stream that writes a regular file
//   (the output, under whatever name it has while it is written) closes it,
//   then reports EIO (a full network or quota-limited file system).
// - $KESTRIN_TEST_HOLD_READ: the second fread or pread of the file whose name
//   ends in it first waits for the end of the FIFO $KESTRIN_TEST_HOLD_UNTIL
//   (a slow disk): the test holds the run part-way while it acts on it.
// - $KESTRIN_TEST_REPORT_READS: every pread of the file whose name ends in
//   it that gives bytes appends "OFFSET COUNT\n" to the file
//   $KESTRIN_TEST_READS_REPORT: which bytes of the input were read, and how
//   often.
// - $KESTRIN_TEST_REPORT_LOCALE: at start the character set of the locale
//   that the environment selects for LC_CTYPE is written to the file it
//   names, or nothing when that locale does not load.
// - $KESTRIN_TEST_REFUSE_UNNAMED: opening an unnamed file (O_TMPFILE), by open
//   or openat, fails with EOPNOTSUPP, as on a file system without them (NFS,
//   older ones).
// - $KESTRIN_TEST_NO_COPY_FILE_RANGE: copy_file_range fails with EXDEV, as
//   between two file systems that cannot copy to each other.
// - $KESTRIN_TEST_FAIL_COPY_AFTER: once copy_file_range and pwrite together
//   have written that many bytes, they fail with ENOSPC (a disk that fills
//   up while a file is copied).
// - $KESTRIN_TEST_WITHOUT_PROC: every path under /proc is missing (ENOENT)
//   to stat and linkat, as where /proc is not mounted.
// - $KESTRIN_TEST_REFUSE_FORK (not empty): fork fails with EAGAIN, as at a
//   process limit.
// - $KESTRIN_TEST_HOLD_RENAME: renameat and renameat2 first wait for the end
//   of the FIFO it names, in whichever process makes the call.
// - $KESTRIN_TEST_HOLD_LINK: linkat first waits for the end of the FIFO it
//   names, likewise.
// - $KESTRIN_TEST_FAIL_RENAME: renameat and renameat2 fail with the error
//   number it gives (122 for EDQUOT, a full quota).
// It defines fread, pread and open itself, which fortified headers define
// inline.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether the descriptor's file name ends in /`name`.
bool names_file(int fd, const char* name) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
  if (size <= 0) return false;
  const std::string path(target, static_cast<std::size_t>(size));
  const std::string suffix = std::string("/") + name;
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads the FIFO to its end: until the test closes its writing end.
void wait_for_end_of(const char* fifo) {
  const int fd = open(fifo, O_RDONLY);
  if (fd < 0) return;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  close(fd);
}

// The second read of the held file, by whichever function, waits for the
// end of the FIFO.
void hold_second_read(int fd) {
  static std::atomic<int> reads_of_held_file{0};
  const char* held_name = std::getenv("KESTRIN_TEST_HOLD_READ");
  const char* fifo = std::getenv("KESTRIN_TEST_HOLD_UNTIL");
  if (held_name && fifo && names_file(fd, held_name) && ++reads_of_held_file == 2) {
    wait_for_end_of(fifo);
  }
}

// How many of `count` bytes a copying call may write before the disk is
// full; -1 when none may.
std::atomic<std::size_t> bytes_copied{0};
ssize_t copy_allowance(std::size_t count) {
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

// Appends the range a pread of `fd` gave to the report, for the reported file.
void report_read(int fd, off64_t offset, ssize_t got) {
  const char* reported_name = std::getenv("KESTRIN_TEST_REPORT_READS");
  const char* report = std::getenv("KESTRIN_TEST_READS_REPORT");
  if (!reported_name || !report || got <= 0 || !names_file(fd, reported_name)) return;
  const int saved_errno = errno;
  const std::string line = std::to_string(offset) + ' ' + std::to_string(got) + '\n';
  const int out = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0) {
    [[maybe_unused]] const ssize_t written = write(out, line.data(), line.size());
    close(out);
  }
  errno = saved_errno;
}

__attribute__((constructor)) void report_locale() {
  const char* report = std::getenv("KESTRIN_TEST_REPORT_LOCALE");
  if (!report) return;
  std::string character_set;
  if (const locale_t user_locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    character_set = nl_langinfo_l(CODESET, user_locale);
    freelocale(user_locale);
  }
  const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written =
      write(fd, character_set.data(), character_set.size());
  close(fd);
}

// Whether an open of these flags makes an unnamed file that is refused.
bool refused_unnamed(int flags) {
#if defined(O_TMPFILE)
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("KESTRIN_TEST_REFUSE_UNNAMED")) {
    errno = EOPNOTSUPP;
    return true;
  }
#endif
  return false;
}

// The held or failing rename, as the variables say; true when it fails.
bool rename_fails() {
  if (const char* fifo = std::getenv("KESTRIN_TEST_HOLD_RENAME")) wait_for_end_of(fifo);
  if (const char* error = std::getenv("KESTRIN_TEST_FAIL_RENAME")) {
    errno = std::atoi(error);
    return true;
  }
  return false;
}

// Whether the path lies under a /proc that is taken away.
bool missing_proc(const char* path) {
  if (path && std::strncmp(path, "/proc/", 6) == 0 && std::getenv("KESTRIN_TEST_WITHOUT_PROC")) {
    errno = ENOENT;
    return true;
  }
  return false;
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int openat(int directory, const char* path, int flags, ...) {
  using Openat = int (*)(int, const char*, int, ...);
  static const auto real_openat = next_definition<Openat>("openat");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(rest, unsigned))
                          : 0;
  va_end(rest);
  if (refused_unnamed(flags)) return -1;
  return real_openat(directory, path, flags, mode);
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  using Openat = int (*)(int, const char*, int, ...);
  static const auto real_openat64 = next_definition<Openat>("openat64");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(rest, unsigned))
                          : 0;
  va_end(rest);
  if (refused_unnamed(flags)) return -1;
  return real_openat64(directory, path, flags, mode);
}

extern "C" int stat(const char* path, struct stat* facts) {
  using Stat = int (*)(const char*, struct stat*);
  static const auto real_stat = next_definition<Stat>("stat");
  if (missing_proc(path)) return -1;
  return real_stat(path, facts);
}

extern "C" int stat64(const char* path, struct stat64* facts) {
  using Stat64 = int (*)(const char*, struct stat64*);
  static const auto real_stat64 = next_definition<Stat64>("stat64");
  if (missing_proc(path)) return -1;
  return real_stat64(path, facts);
}

extern "C" int linkat(int from_directory, const char* from, int to_directory, const char* to,
                      int flags) {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static const auto real_linkat = next_definition<Linkat>("linkat");
  if (missing_proc(from)) return -1;
  if (const char* fifo = std::getenv("KESTRIN_TEST_HOLD_LINK")) wait_for_end_of(fifo);
  return real_linkat(from_directory, from, to_directory, to, flags);
}

extern "C" pid_t fork() {
  using Fork = pid_t (*)();
  static const auto real_fork = next_definition<Fork>("fork");
  if (const char* refused = std::getenv("KESTRIN_TEST_REFUSE_FORK"); refused && *refused) {
    errno = EAGAIN;
    return -1;
  }
  return real_fork();
}

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  using Renameat = int (*)(int, const char*, int, const char*);
  static const auto real_renameat = next_definition<Renameat>("renameat");
  if (rename_fails()) return -1;
  return real_renameat(from_directory, from, to_directory, to);
}

extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to,
                         unsigned flags) {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real_renameat2 = next_definition<Renameat2>("renameat2");
  if (rename_fails()) return -1;
  return real_renameat2(from_directory, from, to_directory, to, flags);
}

extern "C" int fclose(std::FILE* stream) {
  using Fclose = int (*)(std::FILE*);
  static const auto real_fclose = reinterpret_cast<Fclose>(dlsym(RTLD_NEXT, "fclose"));
  const char* failing_name = std::getenv("KESTRIN_TEST_FAIL_CLOSE");
  bool fail = false;
  if (failing_name && stream) {
    struct stat facts;
    const int fd = fileno(stream);
    fail = fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY && fstat(fd, &facts) == 0 &&
           S_ISREG(facts.st_mode);
  }
  const int result = real_fclose(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count,
                             std::FILE* stream) {
  using Fread = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
  static const auto real_fread = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
  hold_second_read(fileno(stream));
  return real_fread(buffer, size, count, stream);
}

// The mapped path reads its input with pread.
extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, std::size_t, off_t);
  static const auto real_pread = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
  hold_second_read(fd);
  const ssize_t got = real_pread(fd, buffer, count, offset);
  report_read(fd, offset, got);
  return got;
}

extern "C" ssize_t pread64(int fd, void* buffer, std::size_t count, off64_t offset) {
  using Pread64 = ssize_t (*)(int, void*, std::size_t, off64_t);
  static const auto real_pread64 = reinterpret_cast<Pread64>(dlsym(RTLD_NEXT, "pread64"));
  hold_second_read(fd);
  const ssize_t got = real_pread64(fd, buffer, count, offset);
  report_read(fd, offset, got);
  return got;
}

extern "C" int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static const auto real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(arguments, int))
                          : 0;
  va_end(arguments);
  if (refused_unnamed(flags)) return -1;
  return real_open(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static const auto real_open64 = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open64"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(arguments, int))
                          : 0;
  va_end(arguments);
  if (refused_unnamed(flags)) return -1;
  return real_open64(path, flags, mode);
}

extern "C" ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset,
                                   std::size_t count, unsigned int flags) {
  using CopyFileRange = ssize_t (*)(int, off64_t*, int, off64_t*, std::size_t, unsigned int);
  static const auto real_copy_file_range =
      reinterpret_cast<CopyFileRange>(dlsym(RTLD_NEXT, "copy_file_range"));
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
  static const auto real_pwrite = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
  const ssize_t allowed = copy_allowance(count);
  if (allowed < 0) return -1;
  const ssize_t written = real_pwrite(fd, buffer, static_cast<std::size_t>(allowed), offset);
  count_copied(written);
  return written;
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, std::size_t count, off64_t offset) {
  using Pwrite64 = ssize_t (*)(int, const void*, std::size_t, off64_t);
  static const auto real_pwrite64 = reinterpret_cast<Pwrite64>(dlsym(RTLD_NEXT, "pwrite64"));
  const ssize_t allowed = copy_allowance(count);
  if (allowed < 0) return -1;
  const ssize_t written = real_pwrite64(fd, buffer, static_cast<std::size_t>(allowed), offset);
  count_copied(written);
  return written;
}
