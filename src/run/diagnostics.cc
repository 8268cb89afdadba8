// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/diagnostics.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/system_error.h"

#include "srec/records.h"

#include "srec/records.h"

namespace kestrin::run::diagnostics {

namespace {

// Builds the one-line texts about warnings and failures and returns them as strings; nothing is
// printed here. The line functions begin with "kestrin: " and end with a newline, while
// exception_reason gives a bare reason of the kind that file_line and reason_line wrap.
// warning_line and option_error_line fetch the argument as typed from argv by its recorded index,
// and leave the rest of the sentence to warning_text and option_error_text. Addresses are written
// by hex8 and record families by family, so that they look alike throughout.
std::string hex8(std::uint32_t value) {
  char text[16];
  // PRIX32 is the format that matches uint32_t on each platform. Eight digits and the terminator
  // fit the buffer, and 1FFC is written as 00001FFC.
  std::snprintf(text, sizeof text, "%08" PRIX32, value);
  return text;
}

// (Built by appending: GCC 12 warns falsely about a literal + std::string.)
std::string quoted(std::string_view text) {
  // The parentheses matter: with braces the 1 would become a character of the string instead of
  // its length.
  std::string quoted_text(1, '"');
  quoted_text.append(text);
  quoted_text += '"';
  return quoted_text;
}

// S1, S2 or S3 for the width of a record address in bytes.
std::string family(std::uint32_t address_bytes) {
  std::string name(1, 'S');
  // An address of 2, 3 or 4 bytes gives S1, S2 or S3. The subtraction is unsigned, so 0 must not
  // be passed.
  name += std::to_string(address_bytes - 1);
  return name;
}

// What `value` and `text` mean depends on the kind: `value` is a start address, a record length or
// the number of address bytes, and `text` is the part of the argument concerned. A case must
// therefore use the formatter that fits its kind.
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
    // Here `value` is the address width in force and `text` is what stood behind /S. "1" is
    // handled apart because S1 does exist but does not take back a wider family. Text "7" with
    // width 2 gives "no record family S7, records stay S1".
    case WarningKind::record_family_kept:
      if (warning.text == "1") {
        return "/S1 does not undo an earlier /S2 or /S3, records stay " +
               family(warning.value);
      }
      if (warning.text.empty()) {
        return "no record family behind /S, records stay " + family(warning.value);
      }
      return "no record family S" + warning.text + ", records stay " + family(warning.value);
    // Two characters are one option and take the singular; "/X/Y" has four and takes the plural.
    case WarningKind::unknown_options:
      // Each unknown option is a "/" and one letter.
      return quoted(warning.text) +
             (warning.text.size() > 2 ? " are no options, ignored" : " is no option, ignored");
    case WarningKind::text_not_read:
      // `text` must not be empty here, as front() has no meaning on an empty string. A leading "/"
      // suggests a second option run into the first, so the user is told to separate them.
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
  }
  // Reached only by a kind that no case above names; the warning would then end after the
  // argument.
  return {};
}

// What the long options are, for an unknown one.
constexpr std::string_view long_option_list =
    "--crlf, --length=N, --align, --pad=N, --fill=HH, --count, --header=TEXT, --no-header, "
    "--verify, --strict, --elf, --add=FILE@ADDR, --add-elf=FILE, --fill-range=START-END, "
    "--crop=START-END";

// How the value of a long option is written.
std::string value_form(std::string_view option) {
  // These forms complete the needs_value text, which puts them straight behind the option: "--fill
  // needs a value: --fill=HH". An option not tested here gets "=N", which suits the numeric ones
  // such as --length and --pad.
  if (option == "--header") return "=TEXT";
  if (option == "--fill") return "=HH";
  if (option == "--add") return "=FILE@ADDR";
  if (option == "--add-elf") return "=FILE";
  if (option == "--fill-range" || option == "--crop") return "=START-END";
  return "=N";
}

std::string option_error_text(const OptionError& error) {
  switch (error.kind) {
    case OptionErrorKind::unknown:
      return "unknown option; the long options are " + std::string(long_option_list);
    case OptionErrorKind::takes_no_value:
      return error.option + " takes no value";
    case OptionErrorKind::needs_value:
      return error.option + " needs a value: " + error.option + value_form(error.option);
    // The option's name picks the rule to quote. A name that no test matches falls through to the
    // header text at the end, so another option with a checked value needs its own branch before
    // that.
    case OptionErrorKind::bad_value:
      if (error.option == "--length") {
        // The limit depends on the address width, so the text names the record family along with
        // the number.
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
      return "the header text must be at most " + std::to_string(srec::max_header_bytes) +
             " bytes";
    case OptionErrorKind::stands_alone:
      return error.option + " stands alone: give it as the only argument";
    // `other` is the second option of the clashing pair and is set apart from `option`, the one
    // the line blames.
    case OptionErrorKind::conflicts:
      return error.option + " cannot be used with " + error.other +
             ": the ELF file gives the addresses";
  }
  return {};
}

}  // namespace

// `argument` must be a valid index into this same argv, which is read without a check.
std::string warning_line(const ScanWarning& warning, const char* const* argv) {
  return "kestrin: warning: " + std::string(argv[warning.argument]) + ": " +
         warning_text(warning) + "\n";
}

// Two different texts: with fewer than two arguments only their number is told, otherwise the line
// shows how the arguments were understood. For "/L32 in.bin" it reads "1 file name found (in.bin),
// 2 needed; taken as options: /L32".
std::string usage_line(const ScannedArguments& scanned, int argc, const char* const* argv) {
  // argv[0] is the program itself and does not count.
  const int given = argc - 1;
  if (given < 2) {
    return std::string("kestrin: ") + (given == 0 ? "no arguments" : "1 argument") +
           "; an input and an output file name are needed\n";
  }
  std::string line = "kestrin: ";
  if (scanned.name_arguments == 0) {
    line += "no file name found";
  } else {
    // Taken for exactly one name: the count is fixed in the text, so callers come here only when
    // fewer than two were found.
    line += "1 file name found (" + std::string(scanned.input_name) + ")";
  }
  line += ", 2 needed; taken as options:";
  // The places are indexes into argv, so the arguments appear as typed. A file name that begins
  // with "/" and was read as an option can be spotted here.
  for (const int place : scanned.option_places) {
    line += ' ';
    line += argv[place];
  }
  return line + "\n";
}

std::string option_error_line(const OptionError& error, const char* const* argv) {
  return "kestrin: " + std::string(argv[error.argument]) + ": " + option_error_text(error) + "\n";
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

// Each case supplies the object of "holds", so a new problem needs a phrase that fits behind that
// word. The offset is a position in bytes, not a line number.
std::string verify_line(std::string_view output_name, const VerifyFinding& finding) {
  std::string what;
  switch (finding.problem) {
    // Gives `none` a phrase too, so that the sentence stays whole for each problem listed.
    case VerifyProblem::none: what = "as it should be"; break;
    case VerifyProblem::line_end: what = "a line that does not end as it should"; break;
    case VerifyProblem::not_a_record: what = "no S-record"; break;
    case VerifyProblem::bad_digit: what = "a character that is no hexadecimal digit"; break;
    case VerifyProblem::bad_count: what = "a count that does not match the line"; break;
    case VerifyProblem::bad_checksum: what = "a wrong checksum"; break;
    case VerifyProblem::record_type: what = "a record of a type that does not belong there"; break;
    case VerifyProblem::header: what = "another header than asked for"; break;
    case VerifyProblem::address: what = "a record at an address out of sequence"; break;
    case VerifyProblem::data: what = "data that differs from the input"; break;
    case VerifyProblem::data_missing: what = "less data than the input holds"; break;
    case VerifyProblem::count: what = "a wrong count of data records"; break;
    case VerifyProblem::termination: what = "a wrong start address in the termination record"; break;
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

// The directory is blamed rather than the output, because the reason concerns the place where the
// records are kept meanwhile. The output is still named, to tell whose records they are.
std::string staging_line(std::string_view directory, std::string_view output_name,
                         std::string_view reason) {
  return "kestrin: " + std::string(directory) + ": " + std::string(reason) + "; the records of " +
         std::string(output_name) + " wait there until they are whole\n";
}

std::string file_line(std::string_view name, std::string_view reason) {
  return "kestrin: " + std::string(name) + ": " + std::string(reason) + "\n";
}

// For failures that belong to no file; file_line is the form with a name.
std::string reason_line(std::string_view reason) {
  return "kestrin: " + std::string(reason) + "\n";
}

// Tests the exception's dynamic type, so the argument must be passed by reference and not as a
// sliced copy. What is neither out of memory nor a system_error falls back to its own what().
std::string exception_reason(const std::exception& failure) {
  // what() of bad_alloc is worded by the library, so the system's out-of-memory reason is used
  // instead.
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
    // The number of a code has a meaning only within its category, so a code from another category
    // must be worded by that category and not looked up as a system error.
    return code.message();
  }
  // Copied into the returned string, which thus outlives the exception.
  return failure.what();
}

// Works out the first address that does not fit from the settings alone, and names the wider
// families that remain. image_address_line gives the same wording for an address that the caller
// has already found.
std::string address_line(std::string_view input_name, const Settings& settings) {
  // S3 addresses end at FFFFFFFF: no wider family is left to suggest.
  if (settings.format.address_bytes == 4) {
    return "kestrin: " + std::string(input_name) +
           ": data past address FFFFFFFF does not fit S3 records\n";
  }
  const std::uint32_t highest = srec::highest_data_address(settings.format.address_bytes);
  // Data that starts above the limit fails at its first byte, other data just past the limit. With
  // a highest address of FFFF, a start of 12000 gives 00012000 and a start of FF00 gives 00010000.
  // The sum cannot wrap to 0, as the 4-byte family has returned above.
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

// The two names may be spelled differently and still lead to one file, so both are shown.
std::string same_file_line(std::string_view output_name, std::string_view input_name) {
  return "kestrin: " + std::string(output_name) + ": the same file as the input " +
         std::string(input_name) + "\n";
}

// Worded as a warning, unlike cut_file_line, which tells of a loss that has already happened.
std::string unstaged_warning_line(std::string_view output_name, std::string_view reason) {
  return "kestrin: warning: " + std::string(output_name) +
         ": no private file for the records in the temporary directory (" + std::string(reason) +
         "): written in place, a failure loses its old content\n";
}

std::string cut_file_line(std::string_view output_name, std::string_view reason) {
  return "kestrin: " + std::string(output_name) + ": " + std::string(reason) +
         "; the file was cut, its old content is lost\n";
}

// `option` is the option to suggest, passed in because the main input and an added file need
// different ones.
std::string elf_magic_warning_line(std::string_view name, std::string_view option) {
  return "kestrin: warning: " + std::string(name) +
         ": begins as an ELF file, converted as raw bytes; give " + std::string(option) +
         " to convert the data it loads\n";
}

std::string elf_line(std::string_view name, std::string_view detail) {
  return "kestrin: " + std::string(name) + ": not an ELF file that can be loaded: " +
         std::string(detail) + "\n";
}

// hex8 takes 32 bits, so the address must be below 100000000 to be shown whole.
std::string overlap_line(std::string_view first, std::string_view second, std::uint64_t address) {
  return "kestrin: " + std::string(first) + " and " + std::string(second) +
         " both hold data at address " + hex8(static_cast<std::uint32_t>(address)) +
         "; an address takes one value\n";
}

std::string image_input_line(std::string_view name) {
  return "kestrin: " + std::string(name) +
         ": --elf, --add, --add-elf, --fill-range and --crop read the input at any offset; "
         "convert a regular file\n";
}

// `first_beyond` is the first address past the family and is printed for S1 and S2 only.
std::string image_address_line(std::string_view name, std::uint64_t first_beyond,
                               int address_bytes) {
  // Must come before the cast below: the first address past S3 is 100000000, which would be cut to
  // 00000000.
  if (address_bytes == 4) {
    return "kestrin: " + std::string(name) + ": data past address FFFFFFFF does not fit S3 records\n";
  }
  const auto bytes = static_cast<std::uint32_t>(address_bytes);
  return "kestrin: " + std::string(name) + ": address " +
         hex8(static_cast<std::uint32_t>(first_beyond)) + " does not fit " + family(bytes) +
         " records; use " + (address_bytes == 2 ? "/S2 or /S3" : "/S3") + "\n";
}

}  // namespace kestrin::run::diagnostics
