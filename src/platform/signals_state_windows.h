// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What DeferredInterruptions keeps on Windows: nothing, as no signal is
// held back there. Internal to the platform's signals.
#pragma once

namespace kestrin::platform::signals {

struct DeferredInterruptionsState {};

}  // namespace kestrin::platform::signals
