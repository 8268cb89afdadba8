#include "run/number_reading.h"

namespace kestrin {

namespace {

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::optional<std::uint32_t> read_number(std::string_view text, int base) {
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  while (is_white_space(at(p))) ++p;
  const bool negative = at(p) == '-';
  if (at(p) == '-' || at(p) == '+') ++p;
  if (base == 16 && at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X')) {
    // "0x" with no digit behind it is the number 0.
    if (digit_value(at(p + 2)) >= base) return 0;
    p += 2;
  }
  if (digit_value(at(p)) >= base) return std::nullopt;
  std::uint64_t value = 0;
  bool too_large = false;
  for (; digit_value(at(p)) < base; ++p) {
    value = value * static_cast<unsigned>(base) +
            static_cast<unsigned>(digit_value(at(p)));
    if (value > 0xFFFFFFFFu) {
      too_large = true;
      value = 0xFFFFFFFFu;  // keeps the product in range; the flag decides
    }
  }
  if (too_large) return negative ? 0x80000000u : 0x7FFFFFFFu;
  const auto magnitude = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

}  // namespace kestrin
