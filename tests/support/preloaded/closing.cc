// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: a close that fails.
// - $KESTRIN_TEST_FAIL_CLOSE: fclose of a stream that writes a regular file
//   (the output, under whatever name it has while it is written) closes it,
//   then reports EIO (a full network or quota-limited file system).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "interposing.h"

using kestrin::preloaded::next_definition;

extern "C" int fclose(std::FILE* stream) {
  using Fclose = int (*)(std::FILE*);
  static const auto real_fclose = next_definition<Fclose>("fclose");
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
