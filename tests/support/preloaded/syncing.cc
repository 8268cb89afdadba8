// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: flushes to storage, seen or failed.
// - $KESTRIN_TEST_SYNC_LOG: each fsync and fdatasync appends "fsync file
//   INODE" or "fsync directory INODE" to the file it names (and linkat and
//   the renames their lines, see publishing.cc), in whichever process makes
//   the call, so that the test sees their order.
// - $KESTRIN_TEST_FAIL_SYNC=N: fsync and fdatasync of a regular file fail
//   with the error number N (5 for EIO, as a disk that fails the write).
// - $KESTRIN_TEST_FAIL_DIRECTORY_SYNC=N: the same for a directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "interposing.h"

namespace {

using kestrin::preloaded::log_call;
using kestrin::preloaded::next_definition;

// Logs the flush of `fd`; true when it is to fail, with errno set.
bool flush_fails(const char* call, int fd) {
  struct stat facts;
  if (::fstat(fd, &facts) != 0) return false;
  const bool directory = S_ISDIR(facts.st_mode);
  char what[64];
  std::snprintf(what, sizeof what, "%s %s", call, directory ? "directory" : "file");
  char inode[32];
  std::snprintf(inode, sizeof inode, "%llu", static_cast<unsigned long long>(facts.st_ino));
  log_call(what, inode);
  const char* error =
      std::getenv(directory ? "KESTRIN_TEST_FAIL_DIRECTORY_SYNC" : "KESTRIN_TEST_FAIL_SYNC");
  if (!error || (!directory && !S_ISREG(facts.st_mode))) return false;
  errno = std::atoi(error);
  return true;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real_fsync = next_definition<Fsync>("fsync");
  if (flush_fails("fsync", fd)) return -1;
  return real_fsync(fd);
}

extern "C" int fdatasync(int fd) {
  using Fdatasync = int (*)(int);
  static const auto real_fdatasync = next_definition<Fdatasync>("fdatasync");
  if (flush_fails("fdatasync", fd)) return -1;
  return real_fdatasync(fd);
}
