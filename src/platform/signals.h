// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Signals and console events that end the process during a conversion: they
// must not leave an incomplete output file behind. One implementation per
// platform.
#pragma once

#include <cstdio>

#include "platform/files.h"

namespace kestrin::platform::signals {

// Makes a write past the file-size limit fail like any other write (EFBIG)
// instead of ending the process. Call once at the start of the run.
void ignore_file_size_signal();

// From now until disarm_output_removal, an interruption (SIGINT, SIGTERM,
// SIGHUP or SIGQUIT; on Windows Ctrl-C, Ctrl-Break or closing the console)
// first removes the run's own named file `target`, if the name still leads
// to it, then ends the process as it would have anyway. Only for a regular
// file. An interruption that was ignored when the process started stays
// ignored.
void arm_output_removal(const files::RemovalTarget& target);

// The file is in place and whole, or already removed, or has no name:
// interruptions end the process again without touching anything. An
// interruption that is removing the file at this moment ends the process;
// this call then never returns.
void disarm_output_removal();

}  // namespace kestrin::platform::signals
