// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/number_reading.h"

namespace kestrin::run {

namespace {

// The range from '\t' to '\r' also takes in line feed, vertical tab and form feed.
bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 99 is above every base in use, so one comparison with the base ends a number at any other
// character, NUL included.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

NumberReading read_number_text(std::string_view text, int base) {
  NumberReading reading;
  std::size_t p = 0;
  // Reads NUL past the end, so looking ahead to p + 2 needs no length check.
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  while (is_white_space(at(p))) ++p;
  const bool negative = at(p) == '-';
  if (at(p) == '-' || at(p) == '+') ++p;
  if (base == 16 && at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X')) {
    // "0x" with no digit behind it is the number 0: the "0" is read.
    if (digit_value(at(p + 2)) >= base) {
      reading.value = 0;
      reading.end = p + 1;
      return reading;
    }
    p += 2;
  }
  // Leaves end at 0 even if white space or a sign was skipped.
  if (digit_value(at(p)) >= base) return reading;
  std::uint64_t value = 0;
  bool too_large = false;
  // Goes on after an overflow, so that end lies behind the last digit.
  for (; digit_value(at(p)) < base; ++p) {
    value = value * static_cast<unsigned>(base) +
            static_cast<unsigned>(digit_value(at(p)));
    if (value > 0xFFFFFFFFu) {
      too_large = true;
      value = 0xFFFFFFFFu;  // keeps the product in range; the flag decides
    }
  }
  reading.end = p;
  reading.negative = negative;
  reading.too_large = too_large;
  if (too_large) {
    reading.value = negative ? 0x80000000u : 0x7FFFFFFFu;
    return reading;
  }
  const auto magnitude = static_cast<std::uint32_t>(value);
  // "-1" gives 0xFFFFFFFF.
  reading.value = negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
  return reading;
}

}  // namespace kestrin::run
