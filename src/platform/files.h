// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the run asks of files and names beside the output it writes (see
// output_file.h): opening the input, and what a name or an open file is. One
// implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/native_name.h"

namespace kestrin::platform::files {

// Opens for reading in binary mode; null when that fails.
std::FILE* open_for_reading(NativeName name);

// The same, but without waiting in the opening itself: a FIFO that no
// process writes yet is opened at once (and is then seen for what it is),
// where open_for_reading would wait for a writer. The stream's reads wait
// as usual.
std::FILE* open_for_reading_at_once(NativeName name);

// Reads up to `capacity` bytes, fewer only at the end of the input. Every
// byte value is data. A read error is no end of the data: it gives nothing.
// A read interrupted by a signal is no error: it goes on where it stopped.
std::optional<std::size_t> read_input(std::FILE* in, void* buffer, std::size_t capacity);

// Whether anything exists under the name, readable or not.
bool exists(NativeName name);

// Whether the open stream is a directory, which holds no data.
bool is_directory(std::FILE* stream);

// Whether the open stream is a device other than a terminal (/dev/null,
// NUL), which holds nothing that could be read back.
bool is_device_other_than_terminal(std::FILE* stream);

// What shows that a regular file was written to: its size and the time of
// its last modification, as finely as the system keeps it; and what a writer
// cannot set back (cp -p, touch -r): the time of its last change and which
// file it is.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_fraction = 0;  // nanoseconds, or 100 ns on Windows
  std::int64_t changed_seconds = 0;
  std::int64_t changed_fraction = 0;  // nanoseconds, or 100 ns on Windows
  std::uint64_t device = 0;           // the volume's serial number on Windows
  std::uint64_t file = 0;             // the inode, or the file index on Windows
  bool operator==(const FileVersion&) const = default;
};

// The version of the open stream when it is a regular file; nothing for
// pipes, devices and the like, whose size is not known in advance.
std::optional<FileVersion> regular_file_version(std::FILE* stream);

// Whether the name denotes the file open as `stream`, so that creating it
// would truncate that file.
bool names_open_file(NativeName name, std::FILE* stream);

// Whether the name denotes a directory, which cannot be created as a file.
bool names_directory(NativeName name);

}  // namespace kestrin::platform::files
