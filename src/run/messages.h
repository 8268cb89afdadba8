// The console texts. Each is held once, as readable text; the console writes
// it as code page 932 bytes, or as characters where a person reads it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrin {

// One console text in both of its forms. The code page 932 bytes are what
// files, pipes and devices receive; the UTF-8 form is the same text for a
// console that shows characters. ASCII texts are the same in both.
struct ConsoleText {
  std::string_view cp932;
  std::string_view utf8;
};

// An ASCII text, such as a "Start=" line, in both forms.
constexpr ConsoleText ascii_text(std::string_view text) { return {text, text}; }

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

ConsoleText message_text(Message id);

// The ten lines of the usage text, each ending in "\n".
std::span<const ConsoleText> usage_lines();

// "Start=" and the start address as eight upper-case hex digits, then "\n".
std::string start_line(std::uint32_t start_address);

// "kestrin " and the program's version, then "\n".
std::string version_line();

}  // namespace kestrin
