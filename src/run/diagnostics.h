// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The lines for standard error: what the scanner read otherwise than typed,
// and why a run failed. Plain English, "kestrin: " in front, one line each;
// names appear as typed.
#pragma once

#include <string>
#include <string_view>

#include "run/arguments.h"
#include "run/settings.h"

namespace kestrin::run::diagnostics {

// "kestrin: warning: ARGUMENT: what was done".
std::string warning_line(const ScanWarning& warning, const char* const* argv);

// Why the command line is unusable: how many names were found, and which
// arguments were taken as options.
std::string usage_line(const ScannedArguments& scanned, int argc, const char* const* argv);

// "kestrin: NAME: REASON", the reason as the system gives it.
std::string file_line(std::string_view name, std::string_view reason);

// "kestrin: REASON", where no file can be named.
std::string reason_line(std::string_view reason);

// The first address that does not fit the record family, and what to use.
std::string address_line(std::string_view input_name, const Settings& settings);

// The input's size or modification time changed while it was read.
std::string changed_input_line(std::string_view input_name);

// The output names the input file itself.
std::string same_file_line(std::string_view output_name, std::string_view input_name);

}  // namespace kestrin::run::diagnostics
