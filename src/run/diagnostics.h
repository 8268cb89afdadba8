// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The lines for standard error: what the scanner read otherwise than typed,
// and why a run failed. Plain English, "kestrin: " in front, one line each;
// names appear as typed.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "run/arguments.h"
#include "run/settings.h"
#include "run/verification.h"

namespace kestrin::run::diagnostics {

// "kestrin: warning: ARGUMENT: what was done".
std::string warning_line(const ScanWarning& warning, const char* const* argv);

// Why the command line is unusable: how many names were found, and which
// arguments were taken as options.
std::string usage_line(const ScannedArguments& scanned, int argc, const char* const* argv);

// "kestrin: ARGUMENT: why it cannot be used, and what is allowed".
std::string option_error_line(const OptionError& error, const char* const* argv);

// Why --strict ended the run after its warnings.
std::string strict_line();

// The data takes more records than the count record holds.
std::string count_line(std::string_view input_name);

// What reading the output back found wrong, and where.
std::string verify_line(std::string_view output_name, const VerifyFinding& finding);

// --verify refused before the conversion: the output cannot be read back
// (a pipe, a terminal, a device), or the input cannot be read again.
std::string verify_refused_line(std::string_view output_name);
std::string verify_input_line(std::string_view input_name);

// "kestrin: NAME: REASON", the reason as the system gives it.
std::string file_line(std::string_view name, std::string_view reason);

// The records of `output_name` could not be written where they wait (the
// private file in `directory`), for `reason`.
std::string staging_line(std::string_view directory, std::string_view output_name,
                         std::string_view reason);

// "kestrin: REASON", where no file can be named.
std::string reason_line(std::string_view reason);

// Why an exception stopped the run, as the reason of a reason_line: memory
// ran short only for std::bad_alloc; a failed call to the system
// (std::system_error) in the system's words; anything else as it says.
std::string exception_reason(const std::exception& failure);

// The first address that does not fit the record family, and what to use.
std::string address_line(std::string_view input_name, const Settings& settings);

// The input's size or modification time changed while it was read.
std::string changed_input_line(std::string_view input_name);

// The output names the input file itself.
std::string same_file_line(std::string_view output_name, std::string_view input_name);

// The records of an existing output written in place cannot wait elsewhere
// until they are whole: the run writes the file as they come.
std::string unstaged_warning_line(std::string_view output_name, std::string_view reason);

// Copying the records into an output written in place failed part-way.
std::string cut_file_line(std::string_view output_name, std::string_view reason);

// A raw input that begins as an ELF file: `option` converts its data.
std::string elf_magic_warning_line(std::string_view name, std::string_view option);

// An input given as an ELF file that cannot be read as one, and why.
std::string elf_line(std::string_view name, std::string_view detail);

// Two inputs that hold data at the same address: the lowest such.
std::string overlap_line(std::string_view first, std::string_view second, std::uint64_t address);

// An input that the image needs to read at any offset, which cannot be.
std::string image_input_line(std::string_view name);

// Data of the image at `first_beyond`, past the record family's addresses.
std::string image_address_line(std::string_view name, std::uint64_t first_beyond,
                               int address_bytes);

}  // namespace kestrin::run::diagnostics
