// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The threads the run starts.
#pragma once

namespace kestrin::platform::threads {

// Threads started from here on get a small stack. The run's helper threads
// keep a few hundred bytes on theirs, but the system's default reserves
// 8 MiB of address space for each, which the C library keeps cached once
// the thread has ended: under an address-space limit (ulimit -v) that
// reserve, not the work, would leave the run short of memory.
void use_small_stacks();

}  // namespace kestrin::platform::threads
