// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The console texts. Each is held once, as readable text with its English
// beside it; the console writes it as code page 932 bytes, or as characters
// where a person reads it, in English where that person reads another
// language than Japanese.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/console_text.h"

namespace kestrin::run {

// The texts are the platform console's.
using platform::ascii_text;
using platform::ConsoleText;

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

// The --help line of one long option ("--length"), ending in "\n".
struct LongOptionLine {
  std::string_view option;
  ConsoleText text;
};
std::span<const LongOptionLine> long_option_lines();

// "Start=" and the start address as eight upper-case hex digits, then "\n".
std::string start_line(std::uint32_t start_address);

// "kestrin " and the program's version, then "\n".
std::string version_line();

}  // namespace kestrin::run
