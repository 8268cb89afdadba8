// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Windows console events: a control handler, run by the system on a thread
// of its own, removes the output and ends the process. There is no
// file-size signal.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/signals.h"

namespace kestrin::platform::signals {

namespace {

enum RemovalState : int { disarmed, armed, removing };

// Process-edge state: the control handler sees nothing else.
std::wstring removal_name;
std::atomic<int> removal_state{disarmed};

BOOL WINAPI remove_output(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  int expected = armed;
  if (removal_state.compare_exchange_strong(expected, removing)) {
    // The file is open with shared delete access: it can be deleted while
    // open, and is gone once the process has ended.
    for (int attempt = 0; !DeleteFileW(removal_name.c_str()) &&
                          GetLastError() == ERROR_SHARING_VIOLATION && attempt < 200;
         ++attempt) {
      Sleep(10);
    }
    // End at once, with the status Windows gives a run ended by Ctrl-C, so
    // that a script sees an interrupted run (wine's default handler would
    // exit with 0), and without the exit-time clean-up, which could wait for
    // a lock that the interrupted writer holds.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  return FALSE;  // the default handler ends the process
}

}  // namespace

void ignore_file_size_signal() {}

// The control handler runs on a thread of its own: nothing to hold back here.
DeferredInterruptions::DeferredInterruptions() = default;
DeferredInterruptions::~DeferredInterruptions() = default;

void arm_output_removal(const files::RemovalTarget& target) {
  removal_name = target.name;
  removal_state.store(armed);
  SetConsoleCtrlHandler(remove_output, TRUE);
}

void disarm_output_removal() {
  int expected = armed;
  if (!removal_state.compare_exchange_strong(expected, disarmed) && expected == removing) {
    // The control handler is removing the file and the process is ending.
    for (;;) Sleep(INFINITE);
  }
  SetConsoleCtrlHandler(remove_output, FALSE);
}

}  // namespace kestrin::platform::signals
