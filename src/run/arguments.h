// The command-line scanner: options and the two file names into Settings.
#pragma once

#include <cstdint>
#include <vector>

#include "run/settings.h"

namespace kestrin {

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
  // How the arguments after the program name were taken: as options, or as
  // names (those beyond the second included, which are ignored).
  int option_arguments = 0;
  int name_arguments = 0;
  // False when the usage text is due: fewer than two arguments, or fewer
  // than two names among them.
  bool usable = false;
};

// Scans argv[1..argc-1]. Options start with "/" and may be chained in one
// argument; an argument in which no option is recognised is a name.
ScannedArguments scan_arguments(int argc, const char* const* argv);

}  // namespace kestrin
