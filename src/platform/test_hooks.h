// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Hooks through which the tests steer the run, set only by the test library
// that they preload into the program (tests/support/): the environment alone
// sets none, so that a user's cannot change what the program does.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrin::platform::test_hooks {

// Whether a library loaded into the process defines the C function `hook`
// (bool `hook`()) and it answers true; false wherever none can be preloaded.
bool requested(const char* hook);

// The number that the C function `hook` (long long `hook`()) of a loaded
// library gives, if it defines one and the number is not negative.
std::optional<std::uint64_t> number(const char* hook);

}  // namespace kestrin::platform::test_hooks
