// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The input size that chooses a conversion's path.
#pragma once

#include <cstdint>

namespace kestrin::run {

// Regular files smaller than this are converted on the calling thread; larger
// ones are encoded straight into the mapped output, and where that cannot be
// done, as inputs of unknown size, a second thread writes the output. Below
// it, faulting in the mapped pages costs three times the system time of
// writing the same text.
inline constexpr std::uint64_t single_thread_limit = std::uint64_t{4} << 20;

}  // namespace kestrin::run
