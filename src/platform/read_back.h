// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Reading a file back that the run has written, or read, through an open
// stream: for checking the output against the input before it takes its
// name. One implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/native_name.h"

namespace kestrin::platform::read_back {

// The file that `stream` is open on, opened once more for reading; null
// where the system will not, with system_error::last() telling why.
[[nodiscard]] std::FILE* reopen_for_reading(std::FILE* stream);

// Reads up to `size` bytes at `offset` of the file `stream` is open on,
// fewer only at its end, without moving any stream's position; several
// threads may read the same stream at once. Nothing on a read error, whose
// code is then in `error`.
[[nodiscard]] std::optional<std::size_t> read_at(std::FILE* stream, void* buffer,
                                                 std::size_t size, std::uint64_t offset,
                                                 int& error);

// The size of the file `stream` is open on, as the system tells it (fstat,
// GetFileSizeEx); nothing where the call fails, whose code is then in
// `error`.
std::optional<std::uint64_t> size_of(std::FILE* stream, int& error);

// The first `size` bytes of the file `stream` is open on, mapped for
// reading; null where the system will not map it (the caller reads instead).
[[nodiscard]] const char* map(std::FILE* stream, std::size_t size);
void unmap(const char* at, std::size_t size);

// Where the stream's next read begins; nothing for a stream that cannot
// seek (a pipe, a terminal).
[[nodiscard]] std::optional<std::uint64_t> position(std::FILE* stream);

// Whether the name denotes something that holds nothing to read back: a
// device, a FIFO, a socket (not a regular file, a directory or nothing).
bool names_special_file(files::NativeName name);

// Whether the open stream is a regular file.
bool is_regular_file(std::FILE* stream);

}  // namespace kestrin::platform::read_back
