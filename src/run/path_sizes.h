// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The input size that chooses a conversion's path.
#pragma once

#include <cstdint>

namespace kestrin::run {

// Regular inputs and images of less data than this are converted on the
// calling thread: for them, faulting in mapped pages costs three times the
// system time of writing the same text. Larger ones go straight into the
// pages of the run's own new file; into any other output, where mapping is
// not taken, and for inputs of unknown size, a second thread writes the
// output.
inline constexpr std::uint64_t single_thread_limit = std::uint64_t{4} << 20;

}  // namespace kestrin::run
