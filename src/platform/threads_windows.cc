// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "platform/threads.h"

namespace kestrin::platform::threads {

// A thread's stack reserve comes from the program's header, and an
// ended thread's stack is given back at once: nothing to change.
void use_small_stacks() {}

}  // namespace kestrin::platform::threads
