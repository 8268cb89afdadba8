// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "platform/test_hooks.h"

namespace kestrin::platform::test_hooks {

// No test library is preloaded into a Windows program.
bool requested(const char*) { return false; }

void edit_output(std::FILE*) {}

}  // namespace kestrin::platform::test_hooks
