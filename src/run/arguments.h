// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The command-line scanner: options and the two file names into Settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/settings.h"

namespace kestrin::run {

// An argument that was read otherwise than it may have been meant. The
// reading itself stands; the user is told what was done.
enum class WarningKind {
  // /ROM= without a hexadecimal digit: `value` is the start address kept.
  no_hex_digits,
  // /ROM= with more than 32 bits: `value` is the start address used.
  start_address_too_large,
  // /ROM=- : `value` is the start address used, negated modulo 2^32.
  negative_start_address,
  // /L without a decimal digit: `value` is the record length kept.
  no_decimal_digits,
  // /L with a length outside 8..64: `text` is the number as typed, `value`
  // the record length used.
  record_length_adjusted,
  // /S followed by no 2 or 3: `text` is what follows the S, `value` the
  // address bytes kept.
  record_family_kept,
  // Option letters that mean nothing, in an option argument: `text` holds
  // them, each with its "/".
  unknown_options,
  // `text` was not looked at: it stands behind `option`, where the scan of
  // the argument ends.
  text_not_read,
  // `text` was not looked at: no more than 15 options are read per argument.
  too_many_options,
  // The argument looks like a file name but was read as options, the first
  // being `option`.
  name_read_as_option,
  // A name beyond the second: ignored.
  extra_name,
  // A name that begins with "/" and holds no option letter (/Q): read as a
  // file name.
  name_like_option,
  // --fill without --pad or --fill-range: no byte is filled.
  fill_unused,
};

// A long option that cannot be used: the command line is unusable.
enum class OptionErrorKind {
  unknown,         // no such option
  takes_no_value,  // "=" behind an option that takes none
  needs_value,     // no "=" behind an option that takes a value
  bad_value,       // a value outside what the option allows
  stands_alone,    // --help or --version among other arguments
  conflicts,       // an option that `other` rules out (/ROM= beside --elf)
};

struct OptionError {
  OptionErrorKind kind;
  int argument;  // its place in the argument vector
  // The option's name with its "--" and without any value ("--length").
  std::string option;
  // For bad_value: the record family the value was checked against (2, 3
  // or 4 address bytes).
  int address_bytes = 2;
  // For conflicts: the option that rules this one out ("--elf").
  std::string other = {};
  bool operator==(const OptionError&) const = default;
};

struct ScanWarning {
  WarningKind kind;
  int argument;        // its place in the argument vector
  std::string text;    // the part of the argument concerned, as typed
  std::string option;  // the option in front of it, upper case ("/S3")
  std::uint32_t value = 0;
  bool operator==(const ScanWarning&) const = default;
};

struct ScannedArguments {
  Settings settings;
  // The names exactly as typed: pointers into the argument vector, or null
  // when fewer names were found.
  const char* input_name = nullptr;
  const char* output_name = nullptr;
  // Their places in the argument vector (0 when not found), by which the run
  // finds the platform's own form of each name to open the files.
  int input_argument = 0;
  int output_argument = 0;
  // The value of start_address after each /ROM= option, in argument order:
  // one "Start=" line is printed for each.
  std::vector<std::uint32_t> start_lines;
  // The place of the last /ROM= option, 0 without one.
  int start_address_argument = 0;
  // How many arguments after the program name were taken as names (those
  // beyond the second included, which are ignored).
  int name_arguments = 0;
  // The places of the arguments taken as options, in order.
  std::vector<int> option_places;
  // What was read otherwise than it may have been meant, in argument order.
  std::vector<ScanWarning> warnings;
  // The first long option that cannot be used, if any.
  std::optional<OptionError> option_error;
  // False when the usage text is due: fewer than two arguments, fewer than
  // two names among them, or a long option that cannot be used.
  bool usable = false;
};

// Scans argv[1..argc-1]. Options start with "/" and may be chained in one
// argument; an argument that begins with "--" is a long option, wherever it
// stands; any other argument in which no option is recognised is a name.
// The argument "--" ends the options: every argument behind it is a name.
ScannedArguments scan_arguments(int argc, const char* const* argv);

}  // namespace kestrin::run
