#include "run/arguments.h"

#include <cstring>
#include <string_view>

#include "run/number_reading.h"

namespace kestrin {

namespace {

// At most this many scan steps, and so options, per argument.
constexpr int max_scan_steps = 15;

char to_upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool matches_rom(std::string_view rest) {
  if (rest.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (to_upper_ascii(rest[i]) != "ROM="[i]) return false;
  }
  return true;
}

std::int16_t clamp_record_length(std::int16_t length) {
  if (length < 8) return 8;
  if (length > 64) return 64;
  return length;
}

// Applies the options of one argument; returns whether one was recognised.
bool scan_options(std::string_view argument, ScannedArguments& result) {
  Settings& settings = result.settings;
  bool is_option = false;
  std::size_t p = 0;
  for (int step = 0; step < max_scan_steps; ++step) {
    // A step that finds no "/" changes nothing, nor will any later step.
    if (p >= argument.size() || argument[p] != '/') break;
    ++p;
    if (p >= argument.size()) break;
    if (matches_rom(argument.substr(p))) {
      if (auto value = read_number(argument.substr(p + 4), 16)) {
        settings.start_address = *value;
      }
      result.start_lines.push_back(settings.start_address);
      return true;  // nothing behind the number is looked at
    }
    const char letter = argument[p++];
    switch (to_upper_ascii(letter)) {
      case 'C':
        settings.twos_complement = true;
        is_option = true;
        break;
      case 'L': {
        if (auto value = read_number(argument.substr(p), 10)) {
          settings.record_length = static_cast<std::int16_t>(
              static_cast<std::uint16_t>(*value & 0xFFFFu));
        }
        settings.record_length = clamp_record_length(settings.record_length);
        is_option = true;
        // The position moves one character on, not past the number, so
        // only a one-digit length lets a following "/" be seen.
        if (p >= argument.size()) return true;
        ++p;
        break;
      }
      case 'O':
        settings.skip_overwrite_prompt = true;
        is_option = true;
        break;
      case 'S':
        // The digit is looked at, not passed.
        if (p < argument.size() && argument[p] == '2') settings.address_bytes = 3;
        if (p < argument.size() && argument[p] == '3') settings.address_bytes = 4;
        is_option = true;
        break;
      default:
        break;
    }
  }
  return is_option;
}

}  // namespace

ScannedArguments scan_arguments(int argc, const char* const* argv) {
  ScannedArguments result;
  if (argc < 3) return result;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (scan_options(std::string_view(argument, std::strlen(argument)), result)) {
      ++result.option_arguments;
      continue;
    }
    // Names beyond two are ignored.
    ++result.name_arguments;
    if (result.name_arguments == 1) {
      result.input_name = argument;
      result.input_argument = i;
    }
    if (result.name_arguments == 2) {
      result.output_name = argument;
      result.output_argument = i;
    }
  }
  result.usable = result.name_arguments >= 2;
  return result;
}

}  // namespace kestrin
