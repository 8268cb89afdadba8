// What the conversion run needs to know about files beyond opening, reading
// and writing them. One implementation per platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace kestrin::files {

// Whether anything exists under the name, readable or not.
bool exists(const char* name);

// Whether the open stream is a directory, which holds no data.
bool is_directory(std::FILE* stream);

// The size of the open stream when it is a regular file; nothing for pipes,
// devices and the like, whose size is not known in advance.
std::optional<std::uint64_t> regular_file_size(std::FILE* stream);

// Whether the name denotes the file open as `stream`, so that creating it
// would truncate that file.
bool names_open_file(const char* name, std::FILE* stream);

}  // namespace kestrin::files
