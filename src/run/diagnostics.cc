// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/diagnostics.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <system_error>

#include "platform/system_error.h"
#include "run/crc_option.h"

#include "srec/records.h"

#include "srec/records.h"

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
    case WarningKind::name_like_option:
      return "no option, read as a file name";
    case WarningKind::fill_unused:
      return "nothing is filled without --pad or --fill-range";
    case WarningKind::srec_option_with_ihex:
      return warning.option + (warning.option == "/C"
                                   ? " means nothing for Intel HEX, whose checksums are always"
                                     " two's complement: ignored beside --ihex"
                                   : " means nothing for Intel HEX, whose addresses are always"
                                     " 32 bits: ignored beside --ihex");
  }
  return {};
}

// What the long options are, for an unknown one: "--crlf, --length=N, ...".
std::string long_option_list() {
  std::string list;
  for (const LongOption& option : long_options) {
    if (!list.empty()) list += ", ";
    list.append(option.name).append(option.value_form);
  }
  return list;
}

// How the value of a long option is written ("=N").
std::string value_form(std::string_view name) {
  const LongOption* const option = find_long_option(name);
  return option ? std::string(option->value_form) : std::string();
}

std::string option_error_text(const OptionError& error, std::string_view argument) {
  switch (error.kind) {
    case OptionErrorKind::unknown:
      return "unknown option; the long options are " + long_option_list();
    case OptionErrorKind::takes_no_value:
      return error.option + " takes no value";
    case OptionErrorKind::needs_value:
      return error.option + " needs a value: " + error.option + value_form(error.option);
    case OptionErrorKind::bad_value:
      if (error.option == "--length" && !error.other.empty()) {
        return "the record length must be a decimal number from 1 to 255 beside " + error.other;
      }
      if (error.option == "--length") {
        const auto address_bytes = static_cast<std::uint32_t>(error.address_bytes);
        return "the record length must be a decimal number from 1 to " +
               std::to_string(srec::max_record_length(error.address_bytes)) + " for " +
               family(address_bytes) + " records";
      }
      if (error.option == "--pad") {
        return "the padding must be a power of two from 2 to 65536";
      }
      if (error.option == "--fill") {
        return "the fill byte must be one or two hexadecimal digits";
      }
      if (error.option == "--add") {
        return "give the file and its address: --add=FILE@ADDR, ADDR hexadecimal from 0 to "
               "FFFFFFFF";
      }
      if (error.option == "--add-elf") return "give the ELF file: --add-elf=FILE";
      if (error.option == "--fill-range" || error.option == "--crop") {
        return "give the range as START-END in hexadecimal, END excluded: START from 0 to "
               "FFFFFFFF, END above START and at most 100000000";
      }
      if (error.option == "--crc") {
        const auto read = read_crc_value(argument.substr(argument.find('=') + 1));
        if (const auto* problem = std::get_if<CrcValueProblem>(&read)) {
          return crc_value_problem_text(*problem);
        }
      }
      if (error.option == "--lang") return "the language is en (English) or ja (Japanese)";
      return "the header text must be at most " + std::to_string(srec::max_header_bytes) +
             " bytes";
    case OptionErrorKind::stands_alone:
      return error.option + " stands alone: give it as the only argument";
    case OptionErrorKind::conflicts:
      return error.option + " cannot be used with " + error.other +
             (error.other == "--elf"       ? ": the ELF file gives the addresses"
              : error.option == "--count" ? ": Intel HEX has no count record"
                                          : ": Intel HEX has no header record");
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

std::string option_error_line(const OptionError& error, const char* const* argv) {
  return "kestrin: " + std::string(argv[error.argument]) + ": " + option_error_text(error, argv[error.argument]) + "\n";
}

std::string strict_line() {
  return "kestrin: --strict: a warning about the command line ends the run\n";
}

std::string count_line(std::string_view input_name) {
  return "kestrin: " + std::string(input_name) + ": the data takes more than " +
         std::to_string(srec::max_counted_records) +
         " records, more than a count record holds; use a longer --length or leave out "
         "--count\n";
}

std::string verify_line(std::string_view output_name, const VerifyFinding& finding) {
  std::string what;
  switch (finding.problem) {
    case VerifyProblem::none: what = "as it should be"; break;
    case VerifyProblem::line_end: what = "a line that does not end as it should"; break;
    case VerifyProblem::not_a_record:
      what = finding.intel_hex ? "no Intel HEX record" : "no S-record";
      break;
    case VerifyProblem::bad_digit: what = "a character that is no hexadecimal digit"; break;
    case VerifyProblem::bad_count: what = "a count that does not match the line"; break;
    case VerifyProblem::bad_checksum: what = "a wrong checksum"; break;
    case VerifyProblem::record_type: what = "a record of a type that does not belong there"; break;
    case VerifyProblem::header: what = "another header than asked for"; break;
    case VerifyProblem::address: what = "a record at an address out of sequence"; break;
    case VerifyProblem::data: what = "data that differs from the input"; break;
    case VerifyProblem::data_missing: what = "less data than the input holds"; break;
    case VerifyProblem::count: what = "a wrong count of data records"; break;
    case VerifyProblem::termination:
      what = finding.intel_hex ? "a wrong or missing start linear address record"
                               : "a wrong start address in the termination record";
      break;
    case VerifyProblem::record_field:
      what = "an address or count field that does not fit the record's type";
      break;
    case VerifyProblem::end_of_file: what = "no end-of-file record at the end"; break;
  }
  return "kestrin: " + std::string(output_name) + ": read back, the line at byte " +
         std::to_string(finding.offset) + " holds " + what + "\n";
}

std::string verify_refused_line(std::string_view output_name) {
  return "kestrin: " + std::string(output_name) +
         ": --verify cannot read this output back; write to a regular file\n";
}

std::string verify_input_line(std::string_view input_name) {
  return "kestrin: " + std::string(input_name) +
         ": --verify cannot read this input a second time; convert a regular file\n";
}

std::string staging_line(std::string_view directory, std::string_view output_name,
                         std::string_view reason) {
  return "kestrin: " + std::string(directory) + ": " + std::string(reason) + "; the records of " +
         std::string(output_name) + " wait there until they are whole\n";
}

std::string file_line(std::string_view name, std::string_view reason) {
  return "kestrin: " + std::string(name) + ": " + std::string(reason) + "\n";
}

std::string reason_line(std::string_view reason) {
  return "kestrin: " + std::string(reason) + "\n";
}

std::string exception_reason(const std::exception& failure) {
  if (dynamic_cast<const std::bad_alloc*>(&failure)) {
    return platform::system_error::reason(platform::system_error::out_of_memory());
  }
  if (const auto* system_failure = dynamic_cast<const std::system_error*>(&failure)) {
    const std::error_code code = system_failure->code();
    // The system's own code gets the system's own text, as every other
    // failure of a call does.
    if (code.category() == std::system_category()) {
      return platform::system_error::reason(platform::system_error::Code{code.value()});
    }
    return code.message();
  }
  return failure.what();
}

std::string address_line(std::string_view input_name, const Settings& settings) {
  if (settings.records == Settings::Records::ihex) {
    return "kestrin: " + std::string(input_name) +
           ": data past address FFFFFFFF does not fit Intel HEX records\n";
  }
  // S3 addresses end at FFFFFFFF: no wider family is left to suggest.
  if (settings.format.address_bytes == 4) {
    return "kestrin: " + std::string(input_name) +
           ": data past address FFFFFFFF does not fit S3 records\n";
  }
  const std::uint32_t highest = srec::highest_data_address(settings.format.address_bytes);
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

std::string unstaged_warning_line(std::string_view output_name, std::string_view reason) {
  return "kestrin: warning: " + std::string(output_name) +
         ": no private file for the records in the temporary directory (" + std::string(reason) +
         "): written in place, a failure loses its old content\n";
}

std::string declined_overwrite_line(std::string_view output_name,
                                    std::optional<unsigned char> key) {
  std::string line = "kestrin: " + std::string(output_name) + ": exists; ";
  if (!key) {
    return line +
           "not replaced, as no answer came (standard input is empty, or no terminal to ask); "
           "/O replaces it without asking\n";
  }
  std::string answer;
  if (*key > 0x20 && *key < 0x7F) {
    answer = quoted(std::string(1, static_cast<char>(*key)));
  } else {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(*key));
    answer = std::string("the byte ") + code;
  }
  return line + "not replaced, as the answer was " + answer + ", not Y or y\n";
}

std::string unsynced_name_line(std::string_view output_name, std::string_view reason) {
  return "kestrin: " + std::string(output_name) +
         ": written and in place, but its directory could not be flushed to storage: " +
         std::string(reason) + "\n";
}

std::string cut_file_line(std::string_view output_name, std::string_view reason) {
  return "kestrin: " + std::string(output_name) + ": " + std::string(reason) +
         "; the file was cut, its old content is lost\n";
}

std::string elf_magic_warning_line(std::string_view name, std::string_view option) {
  return "kestrin: warning: " + std::string(name) +
         ": begins as an ELF file, converted as raw bytes; give " + std::string(option) +
         " to convert the data it loads\n";
}

std::string elf_line(std::string_view name, std::string_view detail) {
  return "kestrin: " + std::string(name) + ": not an ELF file that can be loaded: " +
         std::string(detail) + "\n";
}

std::string overlap_line(std::string_view first, std::string_view second, std::uint64_t address) {
  return "kestrin: " + std::string(first) + " and " + std::string(second) +
         " both hold data at address " + hex8(static_cast<std::uint32_t>(address)) +
         "; an address takes one value\n";
}

std::string image_input_line(std::string_view name) {
  return "kestrin: " + std::string(name) +
         ": --elf, --add, --add-elf, --fill-range, --crop and --crc read the input at any offset; "
         "convert a regular file\n";
}

std::string image_address_line(std::string_view name, std::uint64_t first_beyond,
                               int address_bytes) {
  if (address_bytes == 4) {
    return "kestrin: " + std::string(name) + ": data past address FFFFFFFF does not fit S3 records\n";
  }
  const auto bytes = static_cast<std::uint32_t>(address_bytes);
  return "kestrin: " + std::string(name) + ": address " +
         hex8(static_cast<std::uint32_t>(first_beyond)) + " does not fit " + family(bytes) +
         " records; use " + (address_bytes == 2 ? "/S2 or /S3" : "/S3") + "\n";
}

namespace {

// An address of the 64-bit image: 8 digits, 9 for the top of the 32-bit
// space.
std::string image_address(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(address));
  return text;
}

std::string range_text(std::uint64_t begin, std::uint64_t end) {
  std::string text = image_address(begin);
  text += '-';
  text += image_address(end);
  return text;
}

// "kestrin: ", the parts, a line end: one call, so that each line costs
// little code.
std::string crc_line(std::initializer_list<std::string_view> parts) {
  std::string line = "kestrin: ";
  for (const std::string_view part : parts) line += part;
  line += '\n';
  return line;
}

}  // namespace

std::string crc_refusal_line(std::string_view option, const image::PlacedCrc& placed,
                             const image::CrcRefusal& refusal, std::string_view holder) {
  using Reason = image::CrcRefusal::Reason;
  const std::string at = image_address(refusal.address);
  const std::string size = std::to_string(crc::value_size(placed.kind));
  const std::string address = image_address(placed.address);
  const std::string range = range_text(placed.begin, placed.end);
  switch (refusal.reason) {
    case Reason::gap:
      return crc_line({option, ": address ", at, " of the range it covers (", range,
                       ") holds no data; --fill-range=", range, " fills the gaps"});
    case Reason::over_file_data:
      return crc_line({option, ": its ", size, " bytes at ", address, " would overwrite data of ",
                       holder, " at ", at});
    case Reason::over_crc:
      return crc_line({option, ": its ", size, " bytes at ", address,
                       " would overwrite the CRC of ", holder, " at ", at});
    case Reason::in_own_range:
      return crc_line({option, ": its ", size, " bytes at ", address,
                       " lie in the range it covers (", range, "), from ", at});
    case Reason::in_earlier_range:
      return crc_line({option, ": its ", size, " bytes at ", address, " lie in the range that ",
                       holder, " covers, from ", at, ", and would change the data of that CRC"});
    case Reason::not_whole_words:
      return crc_line({option, ": ", crc::name_of(placed.kind),
                       " reads 32-bit words, and the range ", range, " of ",
                       std::to_string(refusal.address), " bytes is no whole number of them"});
    case Reason::image_above_address:
      return crc_line({option, ": the data begins at ", at,
                       ", above the CRC's address; give the range it covers "
                       "(KIND@ADDRESS,START-END)"});
    case Reason::begins_behind_data:
      return crc_line({option, ": the range it covers begins at ", at,
                       ", behind the end of the data at ", image_address(placed.end)});
  }
  return {};
}

std::string crc_address_line(std::string_view option, const image::PlacedCrc& placed,
                             int address_bytes) {
  const std::string family_name = family(static_cast<std::uint32_t>(address_bytes));
  return crc_line({option, ": its ", std::to_string(crc::value_size(placed.kind)), " bytes at ",
                   image_address(placed.address), " end beyond ",
                   hex8(srec::highest_data_address(address_bytes)), ", the highest address of ",
                   family_name, " records",
                   address_bytes == 2   ? "; use /S2 or /S3"
                   : address_bytes == 3 ? "; use /S3"
                                        : ""});
}

std::string crc_crop_line(std::string_view option, const image::PlacedCrc& placed,
                          std::uint64_t crop_begin, std::uint64_t crop_end) {
  return crc_line({option, ": --crop=", range_text(crop_begin, crop_end), " cuts its ",
                   std::to_string(crc::value_size(placed.kind)), " bytes at ",
                   image_address(placed.address), " or the range it covers (",
                   range_text(placed.begin, placed.end),
                   "); the output would hold a CRC without its data"});
}

std::string crc_verify_line(std::string_view output_name, std::string_view option,
                            const image::PlacedCrc& placed) {
  return crc_line({output_name, ": read back, the CRC of ", option, " at ",
                   image_address(placed.address), " is not that of the data it covers (",
                   range_text(placed.begin, placed.end), ")"});
}

}  // namespace kestrin::run::diagnostics
