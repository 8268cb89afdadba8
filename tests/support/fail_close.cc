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
// It defines fread and pread itself, which fortified headers define inline.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

}  // namespace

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
