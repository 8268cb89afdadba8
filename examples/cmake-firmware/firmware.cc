// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Stands in for firmware: a program with a table and a text in its image.
#include <cstdio>

namespace {
// What a board would show on its eight LEDs, one step after another.
constexpr unsigned char pattern[] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
constexpr char banner[] = "firmware 1.0";
}  // namespace

int main() {
  std::puts(banner);
  for (unsigned char step : pattern) std::printf("%02X\n", step);
}
