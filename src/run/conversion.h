// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The conversion run: the whole control flow from command line to exit status.
#pragma once

#include "platform/native_name.h"

namespace kestrin::run {

// Scans the command line, checks and opens both files, writes the S-record
// file and prints the console texts. Returns the exit status: 0 after a
// complete conversion, 1 for the usage text and every failure.
// `argv` holds the arguments as the bytes that the scanner and the S0 name
// field read; `names` the same arguments as the platform's file names, by
// which the files are opened (on POSIX the very same strings).
int run_conversion(int argc, const char* const* argv, const platform::files::NativeName* names);

}  // namespace kestrin::run
