// The conversion run: the whole control flow from command line to exit status.
#pragma once

namespace kestrin {

// Scans the command line, checks and opens both files, writes the S-record
// file and prints the console texts. Returns the exit status: 0 after a
// complete conversion, 1 for the usage text and every failure.
int run_conversion(int argc, const char* const* argv);

}  // namespace kestrin
