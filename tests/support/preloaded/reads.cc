// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: reads of the input held or reported.
// - $KESTRIN_TEST_HOLD_READ: the second fread or pread of the file whose name
//   ends in it first waits for the end of the FIFO $KESTRIN_TEST_HOLD_UNTIL
//   (a slow disk): the test holds the run part-way while it acts on it.
// - $KESTRIN_TEST_REPORT_READS: every pread of the file whose name ends in
//   it that gives bytes appends "OFFSET COUNT\n" to the file
//   $KESTRIN_TEST_READS_REPORT: which bytes of the input were read, and how
//   often.
// It defines fread and pread itself, which fortified headers define inline.
#undef _FORTIFY_SOURCE

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interposing.h"

namespace {

using kestrin::preloaded::names_file;
using kestrin::preloaded::next_definition;

// The second read of the held file, by whichever function, waits for the
// end of the FIFO.
void hold_second_read(int fd) {
  static std::atomic<int> reads_of_held_file{0};
  const char* held_name = std::getenv("KESTRIN_TEST_HOLD_READ");
  const char* fifo = std::getenv("KESTRIN_TEST_HOLD_UNTIL");
  if (held_name && fifo && names_file(fd, held_name) && ++reads_of_held_file == 2) {
    kestrin::preloaded::wait_for_end_of(fifo);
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

}  // namespace

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count,
                             std::FILE* stream) {
  using Fread = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
  static const auto real_fread = next_definition<Fread>("fread");
  hold_second_read(fileno(stream));
  return real_fread(buffer, size, count, stream);
}

// The mapped path reads its input with pread.
extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, std::size_t, off_t);
  static const auto real_pread = next_definition<Pread>("pread");
  hold_second_read(fd);
  const ssize_t got = real_pread(fd, buffer, count, offset);
  report_read(fd, offset, got);
  return got;
}

extern "C" ssize_t pread64(int fd, void* buffer, std::size_t count, off64_t offset) {
  using Pread64 = ssize_t (*)(int, void*, std::size_t, off64_t);
  static const auto real_pread64 = next_definition<Pread64>("pread64");
  hold_second_read(fd);
  const ssize_t got = real_pread64(fd, buffer, count, offset);
  report_read(fd, offset, got);
  return got;
}
