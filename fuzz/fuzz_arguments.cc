// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Fuzzes the command-line scanner with arbitrary argument vectors: the input
// is split at NUL bytes into arguments. A small model of the option grammar,
// written here apart from the scanner, gives the Settings, the Start lines
// and the names that the scan must give, warnings or not. The warnings
// themselves must name arguments that were read as options (or names beyond
// the second), quote what those arguments hold, and format without fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "run/arguments.h"
#include "run/diagnostics.h"

namespace {

// Splits the fuzzer's input into an argument vector, runs the scanner on it, then reads the same
// arguments into a Model and aborts wherever the two disagree. Slash options go through
// model_argument and options with two dashes through model_long_option, both writing to the one
// Model in argument order, so a later option can override an earlier one. Checks that depend on
// several options wait until the whole vector has been read. The scanner's warnings are then
// compared with the places the Model recorded for options and names.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Spelled out rather than taken from the C library, so the result does not depend on a locale.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Gives -1 for a character that is no digit in this base. 'A' has the value 10, so it passes in
// base 16 and fails in base 10.
int digit_of(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (upper(c) >= 'A' && upper(c) <= 'F') value = upper(c) - 'A' + 10;
  return value < base ? value : -1;
}

// A number behind an option: blanks, a sign, "0x" in base 16, digits.
std::optional<std::uint32_t> model_number(const std::string& text, std::size_t at, int base) {
  // Nullopt means that no number was found, and the callers then keep the value they had. Text
  // behind the digits is ignored.
  std::size_t i = at;
  while (i < text.size() && blank(text[i])) ++i;
  bool minus = false;
  // The sign is stepped over whichever it is; a minus is only remembered here and applied at the
  // end.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
  if (base == 16 && i + 1 < text.size() && text[i] == '0' && upper(text[i + 1]) == 'X') {
    // Without a hexadecimal digit behind it, "0x" is no prefix: the 0 is the whole number, and the
    // x ends it. So "0xg" gives 0, not nullopt.
    if (i + 2 >= text.size() || digit_of(text[i + 2], 16) < 0) return 0u;
    i += 2;
  }
  if (i >= text.size() || digit_of(text[i], base) < 0) return std::nullopt;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && digit_of(text[i], base) >= 0; ++i) {
    // Further digits are passed over once the value has left 32 bits, so the 64-bit value cannot
    // wrap however many digits follow.
    if (overflow) continue;
    value = value * static_cast<std::uint64_t>(base) +
            static_cast<std::uint64_t>(digit_of(text[i], base));
    overflow = value > 0xFFFFFFFFull;
  }
  // Too large a number becomes the limit of a signed 32-bit one, although values up to FFFFFFFF
  // pass unchanged: in base 16, "FFFFFFFF" gives 0xFFFFFFFF but "100000000" gives 0x7FFFFFFF.
  if (overflow) return minus ? 0x80000000u : 0x7FFFFFFFu;
  const auto magnitude = static_cast<std::uint32_t>(value);
  // Negation modulo 2^32: "-10" in base 16 gives 0xFFFFFFF0.
  return minus ? static_cast<std::uint32_t>(~magnitude + 1u) : magnitude;
}

// What the scan should produce. The initial values are the settings expected when no option is
// given, so they must match the scanner's own defaults.
struct Model {
  int address_bytes = 2;
  int record_length = 16;
  bool twos_complement = false;
  bool skip_prompt = false;
  std::uint32_t start = 0;
  // One entry for each /ROM= met, repeats included, holding the start address in force after it.
  std::vector<std::uint32_t> start_lines;
  std::vector<int> options;  // places of option arguments
  std::vector<int> names;    // places of all name arguments
  // Long options.
  bool crlf = false, align = false, count = false, strict = false, no_header = false,
       verify = false, elf = false;
  std::vector<kestrin::run::Settings::AddedInput> added;
  std::vector<kestrin::run::Settings::AddressRange> fill_ranges;
  std::optional<kestrin::run::Settings::AddressRange> crop;
  std::optional<std::string> header;
  // Kept apart from record_length until all arguments are read, since its upper limit depends on
  // address_bytes.
  std::optional<long long> length;
  std::uint32_t pad = 0;
  int fill = 0xFF;
  // Set by any long option that cannot be used. The scan must then report an option error and be
  // unusable.
  bool long_error = false;
};

// Refusing the empty string, signs and blanks here means the standard conversions that follow see
// digits alone. With the callers' limits on length, those conversions cannot throw.
bool all_of_base(const std::string& text, int base) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [base](char c) { return digit_of(c, base) >= 0; });
}

// A hexadecimal number, 0x in front or not, up to `most`.
std::optional<std::uint64_t> model_hex(std::string text, std::uint64_t most) {
  // A bare "0x" is left as it is and then fails on the x. The prefix comes off once, so "0x0x1"
  // fails too.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  // Sixteen hexadecimal digits are exactly 64 bits, the most that stoull can hold here. Leading
  // zeros count towards the sixteen.
  if (!all_of_base(text, 16) || text.size() > 16) return std::nullopt;
  const std::uint64_t value = std::stoull(text, nullptr, 16);
  if (value > most) return std::nullopt;
  return value;
}

// Splits at the first dash; a second one would land in the end part and fail as a digit. The end
// may be 0x100000000, one more than the begin may be, and must be greater than the begin: "10-20"
// passes, "10-10" does not.
std::optional<kestrin::run::Settings::AddressRange> model_range(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto begin = model_hex(text.substr(0, dash), 0xFFFFFFFF);
  const auto end = model_hex(text.substr(dash + 1), 0x100000000);
  if (!begin || !end || *begin >= *end) return std::nullopt;
  return kestrin::run::Settings::AddressRange{*begin, *end};
}

// A long option ("--" and a name, "=" and a value where it takes one).
void model_long_option(const std::string& argument, int place, Model& model) {
  // Without a "=", find gives npos and substr then takes the whole argument as the name.
  const std::size_t equals = argument.find('=');
  const std::string name = argument.substr(0, equals);
  const bool has_value = equals != std::string::npos;
  const std::string value = has_value ? argument.substr(equals + 1) : "";
  bool* flag = name == "--crlf"        ? &model.crlf
               : name == "--align"     ? &model.align
               : name == "--count"     ? &model.count
               : name == "--strict"    ? &model.strict
               : name == "--verify"    ? &model.verify
               : name == "--no-header" ? &model.no_header
               : name == "--elf"       ? &model.elf
                                       : nullptr;
  if (flag) {
    // Even an empty value is an error for a flag: "--crlf=" is refused.
    if (has_value) {
      model.long_error = true;
    } else {
      *flag = true;
      // The last of --no-header and --header wins, so each undoes the other.
      if (flag == &model.no_header) model.header.reset();
    }
    return;
  }
  if (!has_value) {
    model.long_error = true;
    return;
  }
  // Each condition tests the name and the value together, so a known option with a bad value falls
  // through to the error at the end. Nine decimal digits at most keep stoll within its range.
  if (name == "--length" && all_of_base(value, 10) && value.size() <= 9) {
    model.length = std::stoll(value);
  } else if (name == "--pad" && all_of_base(value, 10) && value.size() <= 9 &&
             std::stoll(value) >= 2 && std::stoll(value) <= 65536 &&
             (std::stoll(value) & (std::stoll(value) - 1)) == 0) {
    // A power of two has a single bit set, so it shares none with the number below it: 16 & 15 is
    // 0, while 24 & 23 is 16 and is refused.
    model.pad = static_cast<std::uint32_t>(std::stoll(value));
  } else if (name == "--fill" && all_of_base(value, 16) && value.size() <= 2) {
    model.fill = static_cast<int>(std::stoul(value, nullptr, 16));
  } else if (name == "--add" && value.rfind('@') != std::string::npos &&
             value.rfind('@') > 0 &&
             model_hex(value.substr(value.rfind('@') + 1), 0xFFFFFFFF)) {
    // The last "@" divides the name from the address, so the name may hold others: "a@b@100" gives
    // the name "a@b" and the address 0x100. The name must not be empty.
    model.added.push_back({value.substr(0, value.rfind('@')),
                           static_cast<std::uint32_t>(
                               *model_hex(value.substr(value.rfind('@') + 1), 0xFFFFFFFF)),
                           false, place});
  } else if (name == "--add-elf" && !value.empty()) {
    model.added.push_back({value, 0, true, place});
  } else if (name == "--fill-range" && model_range(value)) {
    // Fill ranges add up in the order given, whereas a repeated --crop replaces the one before.
    model.fill_ranges.push_back(*model_range(value));
  } else if (name == "--crop" && model_range(value)) {
    model.crop = model_range(value);
  } else if (name == "--header" && value.size() <= 252) {
    // An empty text is allowed and still counts as a given header, which is why the field is an
    // optional.
    model.header = value;
    model.no_header = false;
  } else {
    model.long_error = true;
  }
}

// Whether the argument holds an option; applies what it sets.
bool model_argument(const std::string& argument, Model& model) {
  // One argument may chain options, as in "/C/O", and each step must start at a slash. An unknown
  // letter sets nothing but does not end the chain: "/X/C" is an option through its C, while
  // "/tmp" stops at the m and is a name.
  const std::size_t n = argument.size();
  bool option = false;
  std::size_t p = 0;
  for (int step = 0; step < 15 && p < n && argument[p] == '/'; ++step) {
    // A slash at the very end adds nothing: "/" alone is a name, "/C/" is an option.
    if (++p == n) break;
    if (n - p >= 4 && upper(argument[p]) == 'R' && upper(argument[p + 1]) == 'O' &&
        upper(argument[p + 2]) == 'M' && argument[p + 3] == '=') {
      // /ROM= takes the rest of the argument, so nothing can be chained behind it. Without a
      // number the start address stays as it was, but a start line is still due.
      if (const auto value = model_number(argument, p + 4, 16)) model.start = *value;
      model.start_lines.push_back(model.start);
      return true;
    }
    const char letter = upper(argument[p++]);
    if (letter == 'C') {
      model.twos_complement = option = true;
    } else if (letter == 'O') {
      model.skip_prompt = option = true;
    } else if (letter == 'S') {
      // The digit is looked at but not stepped over, so it ends the chain: "/S/C" reaches the C,
      // "/S3/C" does not. Any other character leaves the address size as it was; "/S1" does not
      // set it back to 2.
      if (p < n && argument[p] == '2') model.address_bytes = 3;
      if (p < n && argument[p] == '3') model.address_bytes = 4;
      option = true;
    } else if (letter == 'L') {
      if (const auto value = model_number(argument, p, 10)) {
        // The low 16 bits are read as signed before the limits apply: 70000 becomes 4464 and then
        // 64, 40000 becomes -25536 and then 8.
        model.record_length = static_cast<std::int16_t>(*value & 0xFFFFu);
      }
      if (model.record_length < 8) model.record_length = 8;
      if (model.record_length > 64) model.record_length = 64;
      option = true;
      if (p == n) return true;
      // Exactly one character is skipped, however long the number is. "/L8/C" therefore goes on to
      // the C, while "/L16/C" stands at the 6 and stops.
      ++p;
    }
  }
  return option;
}

}  // namespace

// Any disagreement ends in abort, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = {"kestrin"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      // Two NULs in a row give an empty argument, which the model counts as a name.
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // The last piece needs no NUL behind it. It is added even when empty, so argc is at least 2.
  arguments.push_back(current);
  std::vector<const char*> argv;
  // The pointers reach into the strings of `arguments`, which must not change from here on.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const int argc = static_cast<int>(argv.size());

  const kestrin::run::ScannedArguments scanned = kestrin::run::scan_arguments(argc, argv.data());
  // The failure line is made for every unusable command line.
  if (!scanned.usable) (void)kestrin::run::diagnostics::usage_line(scanned, argc, argv.data());
  // One argument cannot hold both names, so the scan must give up without start lines or warnings,
  // whatever the argument says.
  if (argc < 3) {
    if (scanned.usable || !scanned.start_lines.empty() || !scanned.warnings.empty()) std::abort();
    return 0;
  }

  Model model;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string& argument = arguments[static_cast<std::size_t>(i)];
    // "--" ends the options; every argument behind it is a name.
    if (options_ended) {
      model.names.push_back(i);
      continue;
    }
    // Tested before the general "--" prefix, which would otherwise take it for an unknown long
    // option. It counts as an option itself.
    if (argument == "--") {
      options_ended = true;
      model.options.push_back(i);
      continue;
    }
    if (argument.rfind("--", 0) == 0) {
      model_long_option(argument, i, model);
      model.options.push_back(i);
      continue;
    }
    (model_argument(argument, model) ? model.options : model.names).push_back(i);
  }
  if (model.length) {
    // The count byte covers address, data and checksum and holds at most 255, so the limit is 252
    // data bytes with two address bytes and 250 with four. A valid --length overrides /L wherever
    // either stands.
    if (*model.length < 1 || *model.length > 255 - model.address_bytes - 1) {
      model.long_error = true;
    } else {
      model.record_length = static_cast<int>(*model.length);
    }
  }
  // /ROM= beside --elf: the ELF file gives the addresses.
  if (model.elf && !model.start_lines.empty()) model.long_error = true;
  using Header = kestrin::run::Settings::Header;
  const Header header = model.no_header ? Header::none
                        : model.header  ? Header::text
                                        : Header::name_field;
  const kestrin::run::Settings& settings = scanned.settings;
  // Where a long option cannot be used, the settings do not matter: the
  // usage text is due.
  const bool settings_differ =
      settings.format.address_bytes != model.address_bytes ||
      settings.format.record_length != model.record_length ||
      settings.format.twos_complement != model.twos_complement ||
      settings.skip_overwrite_prompt != model.skip_prompt ||
      settings.format.crlf != model.crlf || settings.format.align != model.align ||
      settings.format.count != model.count || settings.strict != model.strict ||
      settings.verify != model.verify || settings.elf != model.elf ||
      settings.added_inputs != model.added || settings.fill_ranges != model.fill_ranges ||
      settings.crop != model.crop ||
      settings.format.pad != model.pad || settings.format.fill != model.fill ||
      settings.header != header ||
      (header == Header::text && settings.header_text != *model.header);
  // The start address, start lines and argument places must agree even after a long option error;
  // the other settings are compared only without one.
  if ((!model.long_error && settings_differ) || settings.start_address != model.start ||
      scanned.start_lines != model.start_lines ||
      scanned.option_error.has_value() != model.long_error ||
      scanned.option_places != model.options ||
      scanned.name_arguments != static_cast<int>(model.names.size())) {
    std::abort();
  }
  if (scanned.usable != (model.names.size() >= 2 && !model.long_error)) std::abort();
  if (scanned.option_error) {
    (void)kestrin::run::diagnostics::option_error_line(*scanned.option_error, argv.data());
  }
  if (scanned.usable) {
    if (scanned.input_argument != model.names[0] || scanned.output_argument != model.names[1] ||
        scanned.input_name != argv[static_cast<std::size_t>(model.names[0])] ||
        scanned.output_name != argv[static_cast<std::size_t>(model.names[1])]) {
      std::abort();
    }
  }

  // Warnings: in argument order, about option arguments or the names beyond
  // two (one each), quoting their own argument.
  std::vector<int> extra_names;
  int previous = 0;
  for (const kestrin::run::ScanWarning& warning : scanned.warnings) {
    // Warnings may share an argument but must not go back to an earlier one.
    if (warning.argument < previous || warning.argument >= argc) std::abort();
    previous = warning.argument;
    const std::string& argument = arguments[static_cast<std::size_t>(warning.argument)];
    bool is_option = false;
    for (const int place : model.options) is_option = is_option || place == warning.argument;
    if (warning.kind == kestrin::run::WarningKind::name_like_option) {
      if (is_option || warning.text != argument || argument.front() != '/') std::abort();
    } else if (warning.kind == kestrin::run::WarningKind::extra_name) {
      if (is_option || warning.text != argument) std::abort();
      extra_names.push_back(warning.argument);
    } else {
      if (!is_option) std::abort();
      // The text of an unknown_options warning need not be one continuous piece of the argument,
      // so it is exempt from this search.
      if (warning.kind != kestrin::run::WarningKind::unknown_options &&
          argument.find(warning.text) == std::string::npos) {
        std::abort();
      }
    }
    const std::string line = kestrin::run::diagnostics::warning_line(warning, argv.data());
    if (line.rfind("kestrin: warning: " + argument + ": ", 0) != 0 || line.back() != '\n') {
      std::abort();
    }
  }
  // The minimum keeps the first iterator within the vector when there are fewer than two names.
  // Comparing whole lists also catches a missing or doubled warning.
  if (extra_names != std::vector<int>(model.names.begin() + std::min<std::size_t>(2, model.names.size()),
                                      model.names.end())) {
    std::abort();
  }
  return 0;
}
