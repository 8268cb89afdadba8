// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Upper-case hexadecimal digits for bytes: the encoder's per-byte path, kept
// inline so that the record loop compiles into one body. Used only inside
// src/ihex/ (and by its unit tests).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrin::ihex::detail {

// Both digits of every byte value in memory order: one load and one store
// write a byte's two characters.
struct DigitPairs {
  std::array<std::uint16_t, 256> pairs{};
  constexpr DigitPairs() {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value) {
      const auto high = static_cast<unsigned char>(digits[value >> 4]);
      const auto low = static_cast<unsigned char>(digits[value & 0x0F]);
      pairs[static_cast<std::size_t>(value)] = static_cast<std::uint16_t>(
          std::endian::native == std::endian::little ? high | low << 8 : high << 8 | low);
    }
  }
};
inline constexpr DigitPairs digit_pairs;

inline void put_byte(char* out, std::uint8_t value) {
  std::memcpy(out, &digit_pairs.pairs[value], 2);
}

// The digits of a 16-bit value, most significant byte first.
inline void put_word(char* out, std::uint16_t value) {
  put_byte(out, static_cast<std::uint8_t>(value >> 8));
  put_byte(out + 2, static_cast<std::uint8_t>(value));
}

// Writes the 2 * n digits of the n bytes at `data` and returns the bytes'
// sum (not reduced modulo 256): sixteen bytes at a time where the target
// has SSE2, the rest by the table.
inline unsigned put_bytes(char* out, const std::uint8_t* data, std::size_t n) {
  unsigned sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  __m128i sums = zero;
  const auto digits_of = [](__m128i nibbles) {
    const __m128i is_letter = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                        _mm_and_si128(is_letter, _mm_set1_epi8('A' - '0' - 10)));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    const __m128i high = digits_of(_mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
    const __m128i low = digits_of(_mm_and_si128(bytes, low_nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, low));
  }
  sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
        static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
  for (; i < n; ++i) {
    put_byte(out + 2 * i, data[i]);
    sum += data[i];
  }
  return sum;
}

}  // namespace kestrin::ihex::detail
