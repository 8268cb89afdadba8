// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Reads the number of a /ROM= (base 16) or /L (base 10) option.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin::run {

// A number as read: its value, nothing when no digit can be read, and how
// the text was read, for telling the user.
struct NumberReading {
  std::optional<std::uint32_t> value;
  // Characters taken, white space and sign included: where reading stopped.
  // 0 when no digit was read.
  std::size_t end = 0;
  bool negative = false;
  bool too_large = false;
};

// Skips leading white space, takes one optional sign and, in base 16, a "0x"
// or "0X" prefix, then reads digits of the base up to the first character
// that is none. The value is unsigned 32-bit; "-" negates it modulo 2^32. A
// value too large for 32 bits reads as 0x7FFFFFFF, or 0x80000000 behind "-".
// Reading stops at a NUL.
NumberReading read_number_text(std::string_view text, int base);

}  // namespace kestrin::run
