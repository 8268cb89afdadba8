// What the conversion run needs of files: opening, creating and removing
// them by name, and what it must know beyond reading and writing them. One
// implementation per platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace kestrin::files {

// A file name in the form the platform's file functions take. On Windows the
// UTF-16 name, so that any name the file system holds can be opened, whatever
// the code pages; elsewhere the bytes exactly as typed.
#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeName = const NativeChar*;

// Opens for reading in binary mode; null when that fails.
std::FILE* open_for_reading(NativeName name);

// Creates (or truncates) for writing in binary mode; null when that fails.
std::FILE* create_for_writing(NativeName name);

// Removes the file; false when that fails.
bool remove(NativeName name);

// Whether anything exists under the name, readable or not.
bool exists(NativeName name);

// Whether the open stream is a directory, which holds no data.
bool is_directory(std::FILE* stream);

// The size of the open stream when it is a regular file; nothing for pipes,
// devices and the like, whose size is not known in advance.
std::optional<std::uint64_t> regular_file_size(std::FILE* stream);

// Whether the name denotes the file open as `stream`, so that creating it
// would truncate that file.
bool names_open_file(NativeName name, std::FILE* stream);

// Whether the name denotes a directory, which cannot be created as a file.
bool names_directory(NativeName name);

// Standard output as a binary stream of its own, writing to the same open
// file: for records that go where standard output goes. Null on failure.
std::FILE* open_standard_output();

}  // namespace kestrin::files
