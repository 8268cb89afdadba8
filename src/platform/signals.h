// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Signals and console events that end the process during a conversion: they
// must not leave an incomplete output file behind. One implementation per
// platform.
#pragma once

#include <cstdio>

#include "platform/output_file.h"
// Each platform's own fields of DeferredInterruptions.
#if defined(_WIN32)
#include "platform/signals_state_windows.h"
#else
#include "platform/signals_state_posix.h"
#endif

namespace kestrin::platform::signals {

// Makes a write past the file-size limit fail like any other write (EFBIG)
// instead of ending the process. Call once at the start of the run.
void ignore_file_size_signal();

// While it lives, the calling thread takes no asynchronous signal (on
// Windows it does nothing): one sent meanwhile waits, and comes as the object
// ends. Synchronous signals are never held back.
class DeferredInterruptions : private DeferredInterruptionsState {
 public:
  DeferredInterruptions();
  ~DeferredInterruptions();
  DeferredInterruptions(const DeferredInterruptions&) = delete;
  DeferredInterruptions& operator=(const DeferredInterruptions&) = delete;
};

// From now until disarm_output_removal, an interruption (every signal that
// can be caught and would end the process; on Windows Ctrl-C, Ctrl-Break or closing the
// console) first removes the run's own named file `target`, if the name
// still leads to it, then ends the process as it would have anyway. Only for
// a regular file. An interruption that was ignored when the process started
// stays ignored. Called inside a DeferredInterruptions, in which the file
// that gets its name now is created too, so that no moment remains in which
// a signal could leave it, and none finds a handler on its way in.
void arm_output_removal(const files::RemovalTarget& target);

// The file is in place and whole, or already removed, or has no name:
// interruptions end the process again without touching anything. An
// interruption that is removing the file at this moment ends the process;
// this call then never returns.
void disarm_output_removal();

}  // namespace kestrin::platform::signals
