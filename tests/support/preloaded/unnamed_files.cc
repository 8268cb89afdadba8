// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: a file system without unnamed files.
// - $KESTRIN_TEST_REFUSE_UNNAMED: opening an unnamed file (O_TMPFILE), by open
//   or openat, fails with EOPNOTSUPP, as on a file system without them (NFS,
//   older ones).
// It defines open itself, which fortified headers define inline.
#undef _FORTIFY_SOURCE

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "interposing.h"

namespace {

using kestrin::preloaded::next_definition;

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

// The mode argument that an open of these flags carries, read from `rest`.
mode_t mode_argument(int flags, va_list rest) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(rest, unsigned))
             : 0;
}

// What each of the four opens does: refuses an unnamed file, or hands its
// arguments (the directory and path in front of the flags, then the mode)
// to the definition it stands in front of.
template <typename Open, typename... Leading>
int open_unless_refused(Open real_open, int flags, va_list rest, Leading... leading) {
  const mode_t mode = mode_argument(flags, rest);
  if (refused_unnamed(flags)) return -1;
  return real_open(leading..., flags, mode);
}

using Open = int (*)(const char*, int, ...);
using Openat = int (*)(int, const char*, int, ...);

}  // namespace

extern "C" int openat(int directory, const char* path, int flags, ...) {
  static const auto real_openat = next_definition<Openat>("openat");
  va_list rest;
  va_start(rest, flags);
  const int fd = open_unless_refused(real_openat, flags, rest, directory, path);
  va_end(rest);
  return fd;
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  static const auto real_openat64 = next_definition<Openat>("openat64");
  va_list rest;
  va_start(rest, flags);
  const int fd = open_unless_refused(real_openat64, flags, rest, directory, path);
  va_end(rest);
  return fd;
}

extern "C" int open(const char* path, int flags, ...) {
  static const auto real_open = next_definition<Open>("open");
  va_list rest;
  va_start(rest, flags);
  const int fd = open_unless_refused(real_open, flags, rest, path);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real_open64 = next_definition<Open>("open64");
  va_list rest;
  va_start(rest, flags);
  const int fd = open_unless_refused(real_open64, flags, rest, path);
  va_end(rest);
  return fd;
}
