// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the output file does through the C library alone, the same on every
// platform.
#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace kestrin::platform::files {

int OutputFile::close_stream() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (!stream) return 0;
  const bool failed = std::ferror(stream) != 0;
  errno = 0;
  if (std::fclose(stream) != 0 || failed) return errno ? errno : EIO;
  return 0;
}

}  // namespace kestrin::platform::files
