// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Inside the CRC library: the polynomial families the kinds share, their
// tables and folding constants, and the loops that run bytes through them.
// Each loop takes and returns the family's register: `width` bits, in the
// family's bit order (reflected or not), with no initial value or final XOR
// applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrin::crc::detail {

// Polynomials over GF(2) of degree below 64 in 64-bit words: bit i is the
// coefficient of x^i.
constexpr std::uint64_t reverse_bits(std::uint64_t value, int bits) {
  std::uint64_t reversed = 0;
  for (int bit = 0; bit < bits; ++bit) {
    reversed = (reversed << 1) | ((value >> bit) & 1);
  }
  return reversed;
}

struct Family {
  int width;                  // 16 or 32
  std::uint32_t polynomial;   // without its x^width term, not reflected
  bool reflected;             // bits enter least significant first

  constexpr std::uint32_t mask() const {
    return width == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << width) - 1;
  }

  // a * b mod the polynomial, for a and b of degree below `width`.
  constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) const {
    const std::uint32_t top = std::uint32_t{1} << (width - 1);
    std::uint32_t product = 0;
    for (int bit = width - 1; bit >= 0; --bit) {
      product = ((product & top) ? (product << 1) ^ polynomial : product << 1) & mask();
      if ((a >> bit) & 1) product ^= b;
    }
    return product;
  }

  // x^power mod the polynomial.
  constexpr std::uint32_t x_to_the(std::uint64_t power) const {
    std::uint32_t result = 1;
    std::uint32_t square = 2;  // x
    for (; power != 0; power >>= 1) {
      if (power & 1) result = multiply(result, square);
      square = multiply(square, square);
    }
    return result;
  }
};

// Slicing-by-8 tables: table[k][b] is the register that byte b followed by
// k zero bytes leaves behind, from a register of zero. The families that
// are not reflected keep their register in the top bits of 32 (`width`
// below 32 shifted up), so that one loop serves every width.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables make_slice_tables(const Family& family) {
  SliceTables tables{};
  const int shift = 32 - family.width;
  const std::uint32_t reflected_polynomial =
      static_cast<std::uint32_t>(reverse_bits(family.polynomial, family.width));
  const std::uint32_t aligned_polynomial = family.polynomial << shift;
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t value = family.reflected ? byte : byte << 24;
    for (int bit = 0; bit < 8; ++bit) {
      if (family.reflected) {
        value = (value & 1) ? (value >> 1) ^ reflected_polynomial : value >> 1;
      } else {
        value = (value & 0x80000000u) ? (value << 1) ^ aligned_polynomial : value << 1;
      }
    }
    tables[0][byte] = value;
  }
  for (int k = 1; k < 8; ++k) {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = family.reflected ? (previous >> 8) ^ tables[0][previous & 0xFF]
                                         : (previous << 8) ^ tables[0][previous >> 24];
    }
  }
  return tables;
}

// The constants that fold 128 bits of the message `distance` bits further:
// a 128-bit accumulator's two halves are each multiplied (carry-less) by
// one of them. Not reflected: x^(distance+64) and x^distance mod P, for
// the high and the low half. Reflected, where a carry-less product of two
// reflected 64-bit values comes out one bit short: the reflections of
// x^(distance+63) and x^(distance-1) mod P, for the low and the high half
// (which hold the earlier and the later bits).
struct FoldConstants {
  std::uint64_t for_low_half;
  std::uint64_t for_high_half;
};

constexpr FoldConstants make_fold_constants(const Family& family, int distance) {
  if (family.reflected) {
    return {reverse_bits(family.x_to_the(distance + 63), 64),
            reverse_bits(family.x_to_the(distance - 1), 64)};
  }
  return {family.x_to_the(distance), family.x_to_the(distance + 64)};
}

// Everything one family's loops need.
struct Engine {
  Family family;
  SliceTables tables;
  FoldConstants by_128;
  FoldConstants by_512;
};

constexpr Engine make_engine(Family family) {
  return {family, make_slice_tables(family), make_fold_constants(family, 128),
          make_fold_constants(family, 512)};
}

// How a loop reads the bytes: one by one, or (the word-wise kinds) as
// little-endian 32-bit words, most significant byte first. Word-wise runs
// are whole words.
enum class Order { bytes, words };

// The table-driven loop.
std::uint32_t update_portable(const Engine& engine, std::uint32_t crc_register,
                              const unsigned char* data, std::size_t size, Order order);

// Carry-less multiplication folding (x86-64 with PCLMULQDQ and SSE4.1).
bool has_carryless_folding();
std::uint32_t update_folding(const Engine& engine, std::uint32_t crc_register,
                             const unsigned char* data, std::size_t size, Order order);

// The CRC-32 instructions of ARMv8 (CRC-32/ISO-HDLC's polynomial alone).
bool has_crc32_instructions();
std::uint32_t update_crc32_instructions(std::uint32_t crc_register, const unsigned char* data,
                                        std::size_t size);

}  // namespace kestrin::crc::detail
