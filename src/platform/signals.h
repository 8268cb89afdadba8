// Signals and console events that end the process during a conversion: they
// must not leave an incomplete output file behind. One implementation per
// platform.
#pragma once

#include <cstdio>

#include "platform/files.h"

namespace kestrin::signals {

// Makes a write past the file-size limit fail like any other write (EFBIG)
// instead of ending the process. Call once at the start of the run.
void ignore_file_size_signal();

// From now until disarm_output_removal, an interruption (SIGINT, SIGTERM,
// SIGHUP or SIGQUIT; on Windows Ctrl-C, Ctrl-Break or closing the console)
// first removes the output file `name`, open as `stream`, then ends the
// process as it would have anyway. Only for a regular file. An interruption
// that was ignored when the process started stays ignored.
void arm_output_removal(files::NativeName name, std::FILE* stream);

// The output is closed and whole, or already removed: interruptions end the
// process again without touching it. An interruption that is removing the
// file at this moment ends the process; this call then never returns.
void disarm_output_removal();

}  // namespace kestrin::signals
