// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The command-line scanner: options and the two file names into Settings.
#pragma once

#include <cstdint>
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
  // How many arguments after the program name were taken as names (those
  // beyond the second included, which are ignored).
  int name_arguments = 0;
  // The places of the arguments taken as options, in order.
  std::vector<int> option_places;
  // What was read otherwise than it may have been meant, in argument order.
  std::vector<ScanWarning> warnings;
  // False when the usage text is due: fewer than two arguments, or fewer
  // than two names among them.
  bool usable = false;
};

// Scans argv[1..argc-1]. Options start with "/" and may be chained in one
// argument; an argument in which no option is recognised is a name.
ScannedArguments scan_arguments(int argc, const char* const* argv);

}  // namespace kestrin::run
