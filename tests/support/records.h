// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Expected record lines, built field by field with their own checksums.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::testing {

inline std::string hex_digits(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
  }
  return text;
}

// One record line without its line end: type digit, count, the address in
// `address_bytes` bytes, the data, the one's-complement checksum of the
// count, the address bytes and the data.
inline std::string line(char type, int address_bytes, std::uint32_t address, std::string_view data) {
  const std::size_t count = data.size() + static_cast<std::size_t>(address_bytes) + 1;
  unsigned sum = static_cast<unsigned>(count);
  std::string text = std::string("S") + type + hex_digits(count, 2) +
                     hex_digits(address, 2 * address_bytes);
  for (int i = 0; i < address_bytes; ++i) sum += (address >> (8 * i)) & 0xFF;
  for (const char c : data) {
    const auto byte = static_cast<unsigned char>(c);
    sum += byte;
    text += hex_digits(byte, 2);
  }
  return text + hex_digits(~sum & 0xFF, 2);
}

inline std::string s1(std::uint32_t address, std::string_view data) { return line('1', 2, address, data); }
inline std::string s9(std::uint32_t address) { return line('9', 2, address, ""); }
inline std::string s3(std::uint32_t address, std::string_view data) { return line('3', 4, address, data); }
inline std::string s7(std::uint32_t address) { return line('7', 4, address, ""); }
inline std::string s5(std::uint32_t records) { return line('5', 2, records, ""); }
inline std::string s6(std::uint32_t records) { return line('6', 3, records, ""); }
inline std::string s0(std::string_view text) { return line('0', 2, 0, text); }
// The S0 record of OUT.MOT's name field.
inline const std::string out_mot_header = s0("OUT     MOT");

inline std::string letters(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

}  // namespace kestrin::testing
