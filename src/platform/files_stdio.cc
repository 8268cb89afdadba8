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
  // A write that failed left its error code behind; closing keeps it unless
  // closing fails too, with a code of its own.
  const bool failed = std::ferror(stream) != 0;
  const int write_error = errno;
  if (std::fclose(stream) != 0) return errno != 0 ? errno : EIO;
  if (failed) return write_error != 0 ? write_error : EIO;
  return 0;
}

}  // namespace kestrin::platform::files
