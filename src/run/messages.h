// The console texts. Each is written to standard output exactly as stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrin {

enum class Message {
  data_file_not_found,
  start_address_too_large,
  cannot_create_output,
  conversion_complete,
  cannot_write_output,
  cannot_read_data,
  bell,
  overwrite_question,
  overwrite_declined,
};

std::string_view message_text(Message id);

// The ten lines of the usage text, each ending in "\n".
std::span<const std::string_view> usage_lines();

// "Start=" and the start address as eight upper-case hex digits, then "\n".
std::string start_line(std::uint32_t start_address);

}  // namespace kestrin
