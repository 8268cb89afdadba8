// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The CRC kinds as the catalogue of CRC parameters states them, and the
// textbook shift register that computes them one message bit at a time: the
// tests' own values, apart from the library's tables and folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::testing {

struct CrcParameters {
  std::string name;
  int width;
  std::uint32_t polynomial;
  std::uint32_t initial;
  bool reflected;
  std::uint32_t final_xor;
  bool words;       // little-endian 32-bit words, most significant byte first
  bool big_endian;  // the value's byte order
};

inline const std::vector<CrcParameters>& crc_catalogue() {
  static const std::vector<CrcParameters> entries = {
      {"crc32-le", 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF, false, false},
      {"crc32-be", 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF, false, true},
      {"crc32-mpeg2-le", 32, 0x04C11DB7, 0xFFFFFFFF, false, 0, false, false},
      {"crc32-mpeg2-be", 32, 0x04C11DB7, 0xFFFFFFFF, false, 0, false, true},
      {"stm32-le", 32, 0x04C11DB7, 0xFFFFFFFF, false, 0, true, false},
      {"stm32-be", 32, 0x04C11DB7, 0xFFFFFFFF, false, 0, true, true},
      {"crc16-xmodem-le", 16, 0x1021, 0, false, 0, false, false},
      {"crc16-xmodem-be", 16, 0x1021, 0, false, 0, false, true},
      {"crc16-ibm3740-le", 16, 0x1021, 0xFFFF, false, 0, false, false},
      {"crc16-ibm3740-be", 16, 0x1021, 0xFFFF, false, 0, false, true},
      {"crc16-arc-le", 16, 0x8005, 0, true, 0, false, false},
      {"crc16-arc-be", 16, 0x8005, 0, true, 0, false, true},
  };
  return entries;
}

inline const CrcParameters& crc_parameters(std::string_view name) {
  for (const CrcParameters& p : crc_catalogue()) {
    if (p.name == name) return p;
  }
  return crc_catalogue().front();
}

// One message bit at a time into the top of the register.
inline std::uint32_t bitwise_crc(const CrcParameters& p, std::string_view data) {
  std::string message(data);
  if (p.words) {
    for (std::size_t word = 0; word + 4 <= message.size(); word += 4) {
      std::swap(message[word], message[word + 3]);
      std::swap(message[word + 1], message[word + 2]);
    }
  }
  const std::uint64_t mask = (std::uint64_t{1} << p.width) - 1;
  std::uint64_t crc_register = p.initial;
  for (unsigned char byte : message) {
    for (int i = 0; i < 8; ++i) {
      const int bit = p.reflected ? (byte >> i) & 1 : (byte >> (7 - i)) & 1;
      const int out = static_cast<int>((crc_register >> (p.width - 1)) & 1);
      crc_register = (crc_register << 1) & mask;
      if (bit != out) crc_register ^= p.polynomial;
    }
  }
  if (p.reflected) {
    std::uint64_t reflected = 0;
    for (int i = 0; i < p.width; ++i) reflected |= ((crc_register >> i) & 1) << (p.width - 1 - i);
    crc_register = reflected;
  }
  return static_cast<std::uint32_t>(crc_register ^ p.final_xor);
}

// The value as the bytes the kind stores.
inline std::string bitwise_crc_bytes(const CrcParameters& p, std::string_view data) {
  const std::uint32_t value = bitwise_crc(p, data);
  const int size = p.width / 8;
  std::string bytes;
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (p.big_endian ? size - 1 - i : i);
    bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

}  // namespace kestrin::testing
