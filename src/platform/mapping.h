// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What a writer straight into the output file's pages needs of the system:
// reserving the file's blocks, mapping windows of it for writing, and reading
// the input at an offset, so that several threads can each work on their own
// part of both files. One implementation per platform; where the system
// cannot, every call refuses and the caller writes the output as a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrin::platform::mapping {

// Whether `descriptor` is an empty regular file open for writing in place
// (not appending), which may be reserved and mapped.
bool is_empty_regular_file(int descriptor);

// A descriptor of the same file that may be mapped for writing (which needs
// read access too), to be closed with close_descriptor; -1 when there is none.
[[nodiscard]] int open_for_mapping(int descriptor);
void close_descriptor(int descriptor);

// Where reading or writing through `descriptor` stands; nothing for a
// descriptor that cannot seek.
[[nodiscard]] std::optional<std::uint64_t> current_offset(int descriptor);

// Makes the file `size` bytes long with its blocks allocated, so that a full
// file system or a size limit shows here as an error instead of a fault when
// a mapped page is first written. Returns 0 or the errno value.
[[nodiscard]] int reserve(int descriptor, std::uint64_t size);

// Whether an error of reserve or map_for_writing means that this file or
// system does not take mapped writing (another path does the job) rather
// than that the output cannot be written.
bool refused_here(int error);

// The granularity of map offsets.
std::size_t page_size();

// Maps `length` bytes of the file from `offset` (a multiple of page_size())
// for shared writing. Null with `error` set when that fails.
[[nodiscard]] char* map_for_writing(int descriptor, std::uint64_t offset,
                                    std::size_t length, int& error);

// Provides the mapped pages writable now, so that a file system that still
// cannot give them reports an error here instead of a fault in the encoder.
// Returns 0, or the errno value; ENOSYS where the system has no such call,
// after which writing simply faults the pages in.
[[nodiscard]] int prepare_for_writing(char* at, std::size_t length);

void unmap(char* at, std::size_t length);

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
// Interrupted reads go on. Returns the count, or nothing with `error` set.
[[nodiscard]] std::optional<std::size_t> read_at(int descriptor, void* buffer,
                                                 std::size_t size, std::uint64_t offset,
                                                 int& error);

// Makes the file empty again, after a mapped attempt that was given up.
// Returns 0 or the errno value.
[[nodiscard]] int make_empty(int descriptor);

// The processor cores this process may run on (at least 1).
unsigned usable_cores();

}  // namespace kestrin::platform::mapping
