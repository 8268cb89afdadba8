// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/diagnostics.h"

#include <cinttypes>
#include <cstdio>

namespace kestrin::run::diagnostics {

namespace {

std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIX32, value);
  return text;
}

// (Built by appending: GCC 12 warns falsely about a literal + std::string.)
std::string quoted(std::string_view text) {
  std::string quoted_text(1, '"');
  quoted_text.append(text);
  quoted_text += '"';
  return quoted_text;
}

// S1, S2 or S3 for the width of a record address in bytes.
std::string family(std::uint32_t address_bytes) {
  std::string name(1, 'S');
  name += std::to_string(address_bytes - 1);
  return name;
}

std::string warning_text(const ScanWarning& warning) {
  const std::string value = std::to_string(warning.value);
  switch (warning.kind) {
    case WarningKind::no_hex_digits:
      return "no hexadecimal digits, start address stays " + hex8(warning.value);
    case WarningKind::start_address_too_large:
      return quoted(warning.text) + " is larger than 32 bits, start address is " +
             hex8(warning.value);
    case WarningKind::negative_start_address:
      return quoted(warning.text) + " is negative, start address is " + hex8(warning.value);
    case WarningKind::no_decimal_digits:
      return "no decimal digits behind /L, record length stays " + value;
    case WarningKind::record_length_adjusted:
      return "record length " + quoted(warning.text) + " is outside 8..64, " + value +
             " is used";
    case WarningKind::record_family_kept:
      if (warning.text == "1") {
        return "/S1 does not undo an earlier /S2 or /S3, records stay " +
               family(warning.value);
      }
      if (warning.text.empty()) {
        return "no record family behind /S, records stay " + family(warning.value);
      }
      return "no record family S" + warning.text + ", records stay " + family(warning.value);
    case WarningKind::unknown_options:
      // Each unknown option is a "/" and one letter.
      return quoted(warning.text) +
             (warning.text.size() > 2 ? " are no options, ignored" : " is no option, ignored");
    case WarningKind::text_not_read:
      if (warning.text.front() == '/') {
        return quoted(warning.text) + " not read: an option behind " + warning.option +
               " in the same argument is not seen; give it as an argument of its own";
      }
      return quoted(warning.text) + " behind " + warning.option + " not read";
    case WarningKind::too_many_options:
      return quoted(warning.text) + " not read: at most 15 options are read in one argument";
    case WarningKind::name_read_as_option:
      return "read as the option " + warning.option +
             "; write ./ or // in front of a file name that begins with /";
    case WarningKind::extra_name:
      return "more than two file names, this one is ignored";
  }
  return {};
}

}  // namespace

std::string warning_line(const ScanWarning& warning, const char* const* argv) {
  return "kestrin: warning: " + std::string(argv[warning.argument]) + ": " +
         warning_text(warning) + "\n";
}

std::string usage_line(const ScannedArguments& scanned, int argc, const char* const* argv) {
  const int given = argc - 1;
  if (given < 2) {
    return std::string("kestrin: ") + (given == 0 ? "no arguments" : "1 argument") +
           "; an input and an output file name are needed\n";
  }
  std::string line = "kestrin: ";
  if (scanned.name_arguments == 0) {
    line += "no file name found";
  } else {
    line += "1 file name found (" + std::string(scanned.input_name) + ")";
  }
  line += ", 2 needed; taken as options:";
  for (const int place : scanned.option_places) {
    line += ' ';
    line += argv[place];
  }
  return line + "\n";
}

std::string file_line(std::string_view name, std::string_view reason) {
  return "kestrin: " + std::string(name) + ": " + std::string(reason) + "\n";
}

std::string reason_line(std::string_view reason) {
  return "kestrin: " + std::string(reason) + "\n";
}

std::string address_line(std::string_view input_name, const Settings& settings) {
  // S3 addresses end at FFFFFFFF: no wider family is left to suggest.
  if (settings.format.address_bytes == 4) {
    return "kestrin: " + std::string(input_name) +
           ": data past address FFFFFFFF does not fit S3 records\n";
  }
  const std::uint32_t highest = settings.format.address_bytes == 2 ? 0xFFFFu : 0xFFFFFFu;
  const std::uint32_t first_beyond =
      settings.start_address > highest ? settings.start_address : highest + 1;
  const std::uint32_t address_bytes = static_cast<std::uint32_t>(settings.format.address_bytes);
  return "kestrin: " + std::string(input_name) + ": address " + hex8(first_beyond) +
         " does not fit " + family(address_bytes) + " records; use " +
         (address_bytes == 2 ? "/S2 or /S3" : "/S3") + "\n";
}

std::string changed_input_line(std::string_view input_name) {
  return "kestrin: " + std::string(input_name) + ": changed while it was read\n";
}

std::string same_file_line(std::string_view output_name, std::string_view input_name) {
  return "kestrin: " + std::string(output_name) + ": the same file as the input " +
         std::string(input_name) + "\n";
}

}  // namespace kestrin::run::diagnostics
