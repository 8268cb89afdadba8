// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/arguments.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "run/number_reading.h"
#include "srec/records.h"

namespace kestrin::run {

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

bool is_ascii_letter(char c) { return to_upper_ascii(c) >= 'A' && to_upper_ascii(c) <= 'Z'; }

// What the reading of one option changed otherwise than typed.
struct Remark {
  WarningKind kind;
  std::string_view text;
  std::uint32_t value = 0;
};

// One option as read from its argument.
struct OptionReading {
  std::size_t end;        // the option's text ends here
  std::size_t name_end;   // a remark names the option up to here
  bool bare_letter = false;  // the option took its letter alone
  bool number_missing = false;  // its number could not be read
  std::optional<Remark> remark;
};

// An option whose text, and the name a remark gives it, ends at `end`.
OptionReading ending_at(std::size_t end, bool bare_letter = false) {
  return OptionReading{end, end, bare_letter, false, std::nullopt};
}

// /ROM=, its number starting at `number_start`.
OptionReading read_start_address(std::string_view argument, std::size_t number_start,
                                 Settings& settings) {
  const NumberReading reading = read_number_text(argument.substr(number_start), 16);
  if (reading.value) settings.start_address = *reading.value;
  OptionReading read = ending_at(number_start);
  if (!reading.value) {
    read.number_missing = true;
    read.remark = Remark{WarningKind::no_hex_digits, argument.substr(number_start),
                         settings.start_address};
    return read;
  }
  // Nothing behind the number is looked at. A single "H" behind the
  // digits is the usual mark of a hexadecimal number, no text left over.
  read.end = number_start + reading.end;
  const std::string_view number = argument.substr(number_start, reading.end);
  if (read.end < argument.size() && to_upper_ascii(argument[read.end]) == 'H') ++read.end;
  if (reading.too_large) {
    read.remark = Remark{WarningKind::start_address_too_large, number, settings.start_address};
  } else if (reading.negative) {
    read.remark = Remark{WarningKind::negative_start_address, number, settings.start_address};
  }
  return read;
}

// /L, its number starting at `number_start`.
OptionReading read_record_length(std::string_view argument, std::size_t number_start,
                                 Settings& settings) {
  const NumberReading reading = read_number_text(argument.substr(number_start), 10);
  const std::int16_t before = settings.format.record_length;
  if (auto value = reading.value) {
    settings.format.record_length =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(*value & 0xFFFFu));
  }
  settings.format.record_length = clamp_record_length(settings.format.record_length);
  if (!reading.value) {
    OptionReading read = ending_at(number_start);
    read.number_missing = true;
    read.remark = Remark{WarningKind::no_decimal_digits, argument.substr(number_start),
                         static_cast<std::uint32_t>(before)};
    return read;
  }
  const std::size_t end = number_start + reading.end;
  OptionReading read = ending_at(end);
  const std::uint32_t length = static_cast<std::uint32_t>(settings.format.record_length);
  if (reading.too_large || reading.negative || *reading.value != length) {
    read.remark = Remark{WarningKind::record_length_adjusted,
                         argument.substr(number_start, reading.end), length};
  }
  return read;
}

// /S, its digit (if any) at `digit_at`.
OptionReading read_record_family(std::string_view argument, std::size_t digit_at,
                                 Settings& settings) {
  const char digit = digit_at < argument.size() ? argument[digit_at] : '\0';
  const std::int16_t before = settings.format.address_bytes;
  if (digit == '2') settings.format.address_bytes = 3;
  if (digit == '3') settings.format.address_bytes = 4;
  const bool took_digit = digit >= '0' && digit <= '9';
  const std::size_t end = took_digit ? digit_at + 1 : digit_at;
  OptionReading read = ending_at(end, !took_digit);
  // /S1 is the default family, no change while it is in force.
  const bool chosen = digit == '2' || digit == '3' || (digit == '1' && before == 2);
  if (!chosen) {
    read.remark = Remark{WarningKind::record_family_kept,
                         took_digit ? argument.substr(digit_at, 1) : "",
                         static_cast<std::uint32_t>(before)};
  }
  return read;
}

// The option of `letter`, whose text goes on at `p`; nothing for a letter
// that names no option.
std::optional<OptionReading> read_letter_option(char letter, std::string_view argument,
                                                std::size_t p, Settings& settings) {
  switch (letter) {
    case 'C':
      settings.format.twos_complement = true;
      return ending_at(p, true);
    case 'L':
      return read_record_length(argument, p, settings);
    case 'O':
      settings.skip_overwrite_prompt = true;
      return ending_at(p, true);
    case 'S':
      return read_record_family(argument, p, settings);
    default:
      return std::nullopt;
  }
}

// Follows the scan of one argument to tell what it left unread or read
// otherwise than typed. It changes nothing of the reading.
class ArgumentWarnings {
 public:
  ArgumentWarnings(std::string_view argument, int place)
      : argument_(argument), place_(place) {}

  // An option that begins at `slash` has been read.
  void option_read(std::size_t slash, const OptionReading& read) {
    option_ = to_upper(argument_.substr(slash, read.name_end - slash));
    if (first_option_.empty()) first_option_ = option_;
    if (read.remark) add(read.remark->kind, read.remark->text, read.remark->value);
    option_ = to_upper(argument_.substr(slash, read.end - slash));
    used_end_ = read.end;
    bare_letter_ = read.bare_letter;
    // A number that could not be read: what stands behind it has been told
    // of already, unless it is another option.
    unread_explained_ = read.number_missing;
  }
  void unknown_option(std::string_view option) {
    unknown_.append(option);
  }

  // The scan of the argument has ended; `step_limit` when for its count of
  // steps with an option still ahead.
  void finish(bool is_option, bool step_limit, std::vector<ScanWarning>& out) {
    if (!is_option) return;  // a name: nothing was read from it
    if (!unknown_.empty()) {
      warnings_.insert(warnings_.begin(),
                       {WarningKind::unknown_options, place_, unknown_, "", 0});
    }
    const std::string_view rest = argument_.substr(std::min(used_end_, argument_.size()));
    // A "/" that ends the argument holds nothing.
    if (!rest.empty() && rest != "/") {
      const bool another_option = rest.front() == '/';
      // A path goes on with a "/"; a name such as /opt or /o.mot goes on
      // right behind an option letter.
      const bool looks_like_name =
          !another_option &&
          (rest.find('/') != std::string_view::npos ||
           (bare_letter_ && (is_ascii_letter(rest.front()) ||
                             rest.find('.') != std::string_view::npos)));
      if (looks_like_name) {
        // One line says it all: the rest of the reading follows from it.
        warnings_.clear();
        warnings_.push_back({WarningKind::name_read_as_option, place_, "", first_option_, 0});
      } else if (step_limit && another_option) {
        add(WarningKind::too_many_options, rest);
      } else if (another_option || !unread_explained_) {
        add(WarningKind::text_not_read, rest);
      }
    }
    out.insert(out.end(), warnings_.begin(), warnings_.end());
  }

 private:
  void add(WarningKind kind, std::string_view text, std::uint32_t value = 0) {
    warnings_.push_back({kind, place_, std::string(text), option_, value});
  }
  static std::string to_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = to_upper_ascii(c);
    return upper;
  }

  std::string_view argument_;
  int place_;
  std::vector<ScanWarning> warnings_;
  std::string option_, first_option_, unknown_;
  std::size_t used_end_ = 0;
  bool bare_letter_ = false;
  bool unread_explained_ = false;
};

// Applies the options of one argument; returns whether one was recognised.
bool scan_options(std::string_view argument, int place, ScannedArguments& result) {
  Settings& settings = result.settings;
  ArgumentWarnings warnings(argument, place);
  bool is_option = false;
  std::size_t p = 0;
  int step = 0;
  for (; step < max_scan_steps; ++step) {
    // A step that finds no "/" changes nothing, nor will any later step.
    if (p >= argument.size() || argument[p] != '/') break;
    const std::size_t slash = p;
    ++p;
    if (p >= argument.size()) break;
    if (matches_rom(argument.substr(p))) {
      warnings.option_read(slash, read_start_address(argument, p + 4, settings));
      result.start_lines.push_back(settings.start_address);
      result.start_address_argument = place;
      warnings.finish(true, false, result.warnings);
      return true;
    }
    const char letter = to_upper_ascii(argument[p++]);
    const std::optional<OptionReading> read = read_letter_option(letter, argument, p, settings);
    if (!read) {
      warnings.unknown_option(argument.substr(slash, 2));
      continue;
    }
    is_option = true;
    warnings.option_read(slash, *read);
    if (letter == 'L') {
      // The position moves one character on, not past the number, so
      // only a one-digit length lets a following "/" be seen.
      if (p >= argument.size()) {
        warnings.finish(true, false, result.warnings);
        return true;
      }
      ++p;
    }
    // /S's digit is looked at, not passed.
  }
  const bool step_limit = step == max_scan_steps;
  warnings.finish(is_option, step_limit, result.warnings);
  return is_option;
}

bool is_long_option(std::string_view argument) { return argument.starts_with("--"); }

// A decimal number of digits alone, or nothing.
std::optional<std::uint32_t> plain_decimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// One or two hexadecimal digits alone, or nothing.
std::optional<std::uint32_t> plain_hex_byte(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const char upper = to_upper_ascii(c);
    const int digit = c >= '0' && c <= '9'         ? c - '0'
                      : upper >= 'A' && upper <= 'F' ? upper - 'A' + 10
                                                     : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A hexadecimal number as /ROM= is typed (an optional 0x in front), up to
// `most`; nothing for anything else.
std::optional<std::uint64_t> plain_hex(std::string_view text, std::uint64_t most) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const char upper = to_upper_ascii(c);
    const int digit = c >= '0' && c <= '9'         ? c - '0'
                      : upper >= 'A' && upper <= 'F' ? upper - 'A' + 10
                                                     : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  if (value > most) return std::nullopt;
  return value;
}

// START-END in hexadecimal, START below END, END at most 100000000.
std::optional<Settings::AddressRange> address_range(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> begin = plain_hex(text.substr(0, dash), 0xFFFFFFFF);
  const std::optional<std::uint64_t> end = plain_hex(text.substr(dash + 1), 0x100000000);
  if (!begin || !end || *begin >= *end) return std::nullopt;
  return Settings::AddressRange{*begin, *end};
}

// Long options whose value is checked once the whole command line is read.
struct LongValues {
  std::optional<std::uint32_t> length;
  int length_argument = 0;
  int fill_argument = 0;
  int elf_argument = 0;
};

// Whether any option asks for fill bytes, so that --fill has a meaning.
bool fill_is_used(const Settings& settings) {
  return settings.format.pad != 0 || !settings.fill_ranges.empty();
}

// Applies one long option; an option that cannot be used is kept as the
// scan's first error.
void scan_long_option(std::string_view argument, int place, ScannedArguments& result,
                      LongValues& later) {
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  const std::optional<std::string_view> value =
      equals == std::string_view::npos ? std::nullopt
                                       : std::optional(argument.substr(equals + 1));
  const auto error = [&](OptionErrorKind kind) {
    if (!result.option_error) result.option_error = OptionError{kind, place, std::string(name)};
  };
  Settings& settings = result.settings;
  // Options without a value.
  bool* const flag = name == "--crlf"     ? &settings.format.crlf
                     : name == "--align"  ? &settings.format.align
                     : name == "--count"  ? &settings.format.count
                     : name == "--strict" ? &settings.strict
                     : name == "--verify" ? &settings.verify
                     : name == "--elf"    ? &settings.elf
                                          : nullptr;
  if (flag || name == "--no-header" || name == "--help" || name == "--version") {
    if (name == "--help" || name == "--version") return error(OptionErrorKind::stands_alone);
    if (value) return error(OptionErrorKind::takes_no_value);
    if (flag) *flag = true;
    if (name == "--no-header") settings.header = Settings::Header::none;
    if (name == "--elf") later.elf_argument = place;
    return;
  }
  if (name != "--length" && name != "--header" && name != "--pad" && name != "--fill" &&
      name != "--add" && name != "--add-elf" && name != "--fill-range" && name != "--crop") {
    return error(OptionErrorKind::unknown);
  }
  if (!value) return error(OptionErrorKind::needs_value);
  // (A copy of the value: GCC 12 warns falsely of the optional's.)
  const std::string_view given = *value;
  if (name == "--add" || name == "--add-elf") {
    Settings::AddedInput added;
    added.argument = place;
    added.elf = name == "--add-elf";
    added.name = std::string(given);
    if (!added.elf) {
      // The address follows the last "@": a file name may hold one.
      const std::size_t at = given.rfind('@');
      const std::optional<std::uint64_t> address =
          at == std::string_view::npos ? std::nullopt
                                       : plain_hex(given.substr(at + 1), 0xFFFFFFFF);
      if (!address || at == 0) return error(OptionErrorKind::bad_value);
      added.name = std::string(given.substr(0, at));
      added.address = static_cast<std::uint32_t>(*address);
    }
    if (added.name.empty()) return error(OptionErrorKind::bad_value);
    settings.added_inputs.push_back(std::move(added));
    return;
  }
  if (name == "--fill-range" || name == "--crop") {
    const std::optional<Settings::AddressRange> range = address_range(given);
    if (!range) return error(OptionErrorKind::bad_value);
    if (name == "--crop") {
      settings.crop = *range;
    } else {
      settings.fill_ranges.push_back(*range);
    }
    return;
  }
  if (name == "--pad") {
    const std::optional<std::uint32_t> pad = plain_decimal(*value);
    if (!pad || *pad < 2 || *pad > 65536 || (*pad & (*pad - 1)) != 0) {
      return error(OptionErrorKind::bad_value);
    }
    settings.format.pad = *pad;
    return;
  }
  if (name == "--fill") {
    const std::optional<std::uint32_t> fill = plain_hex_byte(*value);
    if (!fill) return error(OptionErrorKind::bad_value);
    settings.format.fill = static_cast<std::uint8_t>(*fill);
    later.fill_argument = place;
    return;
  }
  if (name == "--length") {
    later.length = plain_decimal(*value);
    later.length_argument = place;
    // Its range follows from the record family, known at the end.
    if (!later.length) error(OptionErrorKind::bad_value);
    return;
  }
  if (value->size() > srec::max_header_bytes) return error(OptionErrorKind::bad_value);
  settings.header = Settings::Header::text;
  settings.header_text = std::string(*value);
}

// The long options of argv[1..options_end-1], their errors included.
void scan_long_options(int options_end, const char* const* argv, ScannedArguments& result) {
  LongValues later;
  for (int i = 1; i < options_end; ++i) {
    if (is_long_option(argv[i])) scan_long_option(argv[i], i, result, later);
  }
  // The ELF file gives the addresses.
  if (later.elf_argument && result.start_address_argument && !result.option_error) {
    result.option_error = OptionError{OptionErrorKind::conflicts,
                                      result.start_address_argument, "/ROM=", 2, "--elf"};
  }
  if (later.fill_argument && !fill_is_used(result.settings)) {
    // In argument order among the others.
    const auto place = std::upper_bound(
        result.warnings.begin(), result.warnings.end(), later.fill_argument,
        [](int argument, const ScanWarning& warning) { return argument < warning.argument; });
    result.warnings.insert(place, {WarningKind::fill_unused, later.fill_argument,
                                   argv[later.fill_argument], "--fill", 0});
  }
  if (later.length && !result.option_error) {
    const int address_bytes = result.settings.format.address_bytes;
    if (*later.length < 1 ||
        *later.length > static_cast<std::uint32_t>(srec::max_record_length(address_bytes))) {
      result.option_error = OptionError{OptionErrorKind::bad_value, later.length_argument,
                                        "--length", address_bytes};
    } else {
      result.settings.format.record_length = static_cast<std::int16_t>(*later.length);
    }
  }
}

// A name that begins with "/" and holds no option: a file in the root
// directory such as /Q, more likely a mistyped option.
bool looks_like_option(std::string_view name) {
  return name.starts_with('/') && name.find('/', 1) == std::string_view::npos &&
         name.find('.') == std::string_view::npos;
}

}  // namespace

ScannedArguments scan_arguments(int argc, const char* const* argv) {
  ScannedArguments result;
  if (argc < 3) return result;
  int options_end = argc;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (i < options_end && std::string_view(argument) == "--") {
      options_end = i;
      result.option_places.push_back(i);
      continue;
    }
    if (i > options_end) {
      // Behind "--": a name, whatever it looks like.
    } else if (is_long_option(argument)) {
      result.option_places.push_back(i);
      continue;
    } else if (scan_options(std::string_view(argument, std::strlen(argument)), i, result)) {
      result.option_places.push_back(i);
      continue;
    } else if (looks_like_option(argument)) {
      result.warnings.push_back({WarningKind::name_like_option, i, argument, "", 0});
    }
    // Names beyond two are ignored.
    ++result.name_arguments;
    if (result.name_arguments > 2) {
      result.warnings.push_back({WarningKind::extra_name, i, argument, "", 0});
    }
    if (result.name_arguments == 1) {
      result.input_name = argument;
      result.input_argument = i;
    }
    if (result.name_arguments == 2) {
      result.output_name = argument;
      result.output_argument = i;
    }
  }
  // After the slash options: --length's range depends on the family.
  scan_long_options(options_end, argv, result);
  result.usable = result.name_arguments >= 2 && !result.option_error;
  return result;
}

}  // namespace kestrin::run
