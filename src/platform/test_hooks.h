// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Hooks through which the tests steer the run, set only by the test library
// that they preload into the program (tests/support/): the environment alone
// sets none, so that a user's cannot change what the program does. The
// library's one C function, long long kestrin_test_hook(const char* hook,
// int descriptor), is looked up once; a run without it pays nothing more.
#pragma once

#include <cstdio>

namespace kestrin::platform::test_hooks {

// Whether the preloaded library answers the hook `hook` with a number above
// 0; false wherever none can be preloaded.
bool requested(const char* hook);

// Lets the preloaded library change the file that `output` has written, as
// a test plants a fault for --verify to find; nothing without it.
void edit_output(std::FILE* output);

}  // namespace kestrin::platform::test_hooks
