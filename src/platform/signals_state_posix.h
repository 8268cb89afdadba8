// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What DeferredInterruptions keeps on a POSIX system: the thread's signal
// mask to put back. Internal to the platform's signals.
#pragma once

#include <signal.h>

namespace kestrin::platform::signals {

struct DeferredInterruptionsState {
  sigset_t previous_;
};

}  // namespace kestrin::platform::signals
