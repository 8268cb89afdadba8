// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Windows keeps writing the output as a stream: every call refuses, and the
// run takes its streaming path.
#include <cerrno>

#include "platform/mapping.h"

namespace kestrin::platform::mapping {

bool is_empty_regular_file(int) { return false; }
int open_for_mapping(int) { return -1; }
void close_descriptor(int) {}
std::optional<std::uint64_t> current_offset(int) { return std::nullopt; }
int reserve(int, std::uint64_t) { return ENOSYS; }
bool refused_here(int) { return true; }
std::size_t page_size() { return 4096; }
char* map_for_writing(int, std::uint64_t, std::size_t, int& error) {
  error = ENOSYS;
  return nullptr;
}
int prepare_for_writing(char*, std::size_t) { return ENOSYS; }
void unmap(char*, std::size_t) {}
std::optional<std::size_t> read_at(int, void*, std::size_t, std::uint64_t, int& error) {
  error = ENOSYS;
  return std::nullopt;
}
int make_empty(int) { return ENOSYS; }
unsigned usable_cores() { return 1; }

}  // namespace kestrin::platform::mapping
