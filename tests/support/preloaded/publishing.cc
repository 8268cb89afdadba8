// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: the steps of putting an output in
// place, held, failed or without what they rely on.
// - $KESTRIN_TEST_WITHOUT_PROC: every path under /proc is missing (ENOENT)
//   to stat and linkat, as where /proc is not mounted.
// - $KESTRIN_TEST_REFUSE_FORK=1: fork fails with EAGAIN, as at a process
//   limit; =0 lets it start processes again where an earlier entry refused.
// - $KESTRIN_TEST_HOLD_RENAME: renameat and renameat2 first wait for the end
//   of the FIFO it names, in whichever process makes the call.
// - $KESTRIN_TEST_HOLD_LINK: linkat first waits for the end of the FIFO it
//   names, likewise.
// - $KESTRIN_TEST_FAIL_RENAME: renameat and renameat2 fail with the error
//   number it gives (122 for EDQUOT, a full quota; 16 for EBUSY, a file
//   mounted over the name).
// - $KESTRIN_TEST_NO_RENAME_NOREPLACE: renameat2 refuses RENAME_NOREPLACE
//   with EINVAL, as a file system without it does (NFS, for one).
// - $KESTRIN_TEST_SYNC_LOG: linkat appends "link NAME", renameat and
//   renameat2 "rename NAME", NAME the new name's last component (see
//   syncing.cc).
// - $KESTRIN_TEST_FAIL_SETXATTR: fsetxattr fails with the error number it
//   gives (95 for EOPNOTSUPP, a file system without extended attributes).
// - $KESTRIN_TEST_FAIL_UNLINK_TEMPORARY: the first unlinkat of a temporary
//   file's name (.kestrin.*) in the process fails with the error number it
//   gives; later ones go through.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "interposing.h"

namespace {

using kestrin::preloaded::log_call;
using kestrin::preloaded::next_definition;
using kestrin::preloaded::wait_for_end_of;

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

}  // namespace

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
  log_call("link", to);
  return real_linkat(from_directory, from, to_directory, to, flags);
}

extern "C" pid_t fork() {
  using Fork = pid_t (*)();
  static const auto real_fork = next_definition<Fork>("fork");
  if (const char* refused = std::getenv("KESTRIN_TEST_REFUSE_FORK");
      refused && std::strcmp(refused, "1") == 0) {
    errno = EAGAIN;
    return -1;
  }
  return real_fork();
}

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  using Renameat = int (*)(int, const char*, int, const char*);
  static const auto real_renameat = next_definition<Renameat>("renameat");
  if (rename_fails()) return -1;
  log_call("rename", to);
  return real_renameat(from_directory, from, to_directory, to);
}

extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to,
                         unsigned flags) {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real_renameat2 = next_definition<Renameat2>("renameat2");
  if (rename_fails()) return -1;
  log_call("rename", to);
  if ((flags & RENAME_NOREPLACE) && std::getenv("KESTRIN_TEST_NO_RENAME_NOREPLACE")) {
    errno = EINVAL;
    return -1;
  }
  return real_renameat2(from_directory, from, to_directory, to, flags);
}

extern "C" int unlinkat(int directory, const char* name, int flags) {
  using Unlinkat = int (*)(int, const char*, int);
  static const auto real_unlinkat = next_definition<Unlinkat>("unlinkat");
  static bool failed_once = false;
  if (const char* error = std::getenv("KESTRIN_TEST_FAIL_UNLINK_TEMPORARY");
      error && !failed_once && std::strncmp(name, ".kestrin.", 9) == 0) {
    failed_once = true;
    errno = std::atoi(error);
    return -1;
  }
  return real_unlinkat(directory, name, flags);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                         int flags) {
  using Fsetxattr = int (*)(int, const char*, const void*, std::size_t, int);
  static const auto real_fsetxattr = next_definition<Fsetxattr>("fsetxattr");
  if (const char* error = std::getenv("KESTRIN_TEST_FAIL_SETXATTR")) {
    errno = std::atoi(error);
    return -1;
  }
  return real_fsetxattr(fd, name, value, size, flags);
}
