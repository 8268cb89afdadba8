// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Upper-case hexadecimal text for bytes: the encoder's per-byte path. Kept
// inline so that the record loop compiles into one tight body.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace kestrin::srec {

// Two digits per byte value, looked up instead of computed: entry v holds
// the two characters of v in memory order, so one load and one store place them.
struct HexPairs {
  std::array<std::uint16_t, 256> digits{};
  constexpr HexPairs() {
    constexpr char alphabet[] = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value) {
      const auto first = static_cast<unsigned char>(alphabet[value >> 4]);
      const auto second = static_cast<unsigned char>(alphabet[value & 0x0F]);
      digits[value] = static_cast<std::uint16_t>(
          std::endian::native == std::endian::little ? first | second << 8
                                                     : first << 8 | second);
    }
  }
};
inline constexpr HexPairs hex_pairs;

inline void put_hex_byte(char* out, std::uint8_t value) {
  std::memcpy(out, &hex_pairs.digits[value], 2);
}

// Writes 2 * n digits for the n bytes at `data` and returns their sum (not
// reduced modulo 256), one byte at a time: the fallback for targets without
// SSE2 or NEON and the path for the last few bytes of a record.
inline unsigned put_hex_bytes_portable(char* out, const std::uint8_t* data,
                                       std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    put_hex_byte(out + 2 * i, data[i]);
    sum += data[i];
  }
  return sum;
}

// Eight-byte masks that keep the last k bytes, read at last_bytes_mask + k.
inline constexpr std::uint8_t last_bytes_mask[16] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#if defined(__SSE2__)
namespace sse2 {

// Nibbles 0..15 to '0'..'9', 'A'..'F', sixteen at a time.
inline __m128i nibbles_to_digits(__m128i nibbles) {
  const __m128i digits = _mm_add_epi8(nibbles, _mm_set1_epi8('0'));
  const __m128i is_letter = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(digits,
                      _mm_and_si128(is_letter, _mm_set1_epi8('A' - '0' - 10)));
}

// The digits of 16 bytes in text order: high digit, then low digit.
inline void hex_digits(__m128i bytes, __m128i& first, __m128i& second) {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i high =
      nibbles_to_digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
  const __m128i low = nibbles_to_digits(_mm_and_si128(bytes, low_nibble));
  first = _mm_unpacklo_epi8(high, low);
  second = _mm_unpackhi_epi8(high, low);
}

inline __m128i load_16(const std::uint8_t* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

inline __m128i load_8(const std::uint8_t* data) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data));
}

// The 32 digits of 16 bytes, or the 16 digits of the low 8 bytes.
inline void store_digits_16(char* out, __m128i bytes) {
  __m128i first, second;
  hex_digits(bytes, first, second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
}

inline void store_digits_8(char* out, __m128i bytes) {
  __m128i first, second;
  hex_digits(bytes, first, second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
}

}  // namespace sse2
#elif defined(__aarch64__) && defined(__ARM_NEON)
namespace neon {

inline constexpr std::uint8_t alphabet[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// The digits of 16 or 8 bytes, stored interleaved: high digit, then low digit.
inline void store_digits_16(char* out, uint8x16_t bytes) {
  const uint8x16_t table = vld1q_u8(alphabet);
  const uint8x16x2_t digits = {{vqtbl1q_u8(table, vshrq_n_u8(bytes, 4)),
                                vqtbl1q_u8(table, vandq_u8(bytes, vdupq_n_u8(0x0F)))}};
  vst2q_u8(reinterpret_cast<std::uint8_t*>(out), digits);
}

inline void store_digits_8(char* out, uint8x8_t bytes) {
  const uint8x16_t table = vld1q_u8(alphabet);
  const uint8x8x2_t digits = {{vqtbl1_u8(table, vshr_n_u8(bytes, 4)),
                               vqtbl1_u8(table, vand_u8(bytes, vdup_n_u8(0x0F)))}};
  vst2_u8(reinterpret_cast<std::uint8_t*>(out), digits);
}

}  // namespace neon
#endif

// Writes 2 * n digits for the n bytes at `data` and returns their sum (not
// reduced modulo 256). Sixteen and eight bytes at a time with SSE2 or NEON.
inline unsigned put_hex_bytes(char* out, const std::uint8_t* data,
                              std::size_t n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = sse2::load_16(data + i);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    sse2::store_digits_16(out + 2 * i, bytes);
  }
  if (i + 8 <= n) {
    const __m128i bytes = sse2::load_8(data + i);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    sse2::store_digits_8(out + 2 * i, bytes);
    i += 8;
  }
  if (i < n && n >= 8) {
    // The last 1..7 bytes: redo the 8 bytes that end with them (writing the
    // same digits again), and count only the new ones in the sum.
    const std::size_t back = n - 8;
    const __m128i bytes = sse2::load_8(data + back);
    const __m128i fresh =
        _mm_and_si128(bytes, sse2::load_8(last_bytes_mask + (n - i)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(fresh, zero));
    sse2::store_digits_8(out + 2 * back, bytes);
    i = n;
  }
  const unsigned vector_sum =
      static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
      static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  if (i == n) return vector_sum;
  // Records shorter than 8 bytes: only the last one of a file can be.
  return vector_sum + put_hex_bytes_portable(out + 2 * i, data + i, n - i);
#elif defined(__aarch64__) && defined(__ARM_NEON)
  // Sixteen-bit lanes: a record's 64 bytes sum to at most 16320.
  uint16x8_t sums = vdupq_n_u16(0);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t bytes = vld1q_u8(data + i);
    sums = vpadalq_u8(sums, bytes);
    neon::store_digits_16(out + 2 * i, bytes);
  }
  if (i + 8 <= n) {
    const uint8x8_t bytes = vld1_u8(data + i);
    sums = vaddw_u8(sums, bytes);
    neon::store_digits_8(out + 2 * i, bytes);
    i += 8;
  }
  if (i < n && n >= 8) {
    // The last 1..7 bytes, as with SSE2: redo the 8 bytes that end with them.
    const std::size_t back = n - 8;
    const uint8x8_t bytes = vld1_u8(data + back);
    sums = vaddw_u8(sums, vand_u8(bytes, vld1_u8(last_bytes_mask + (n - i))));
    neon::store_digits_8(out + 2 * back, bytes);
    i = n;
  }
  const unsigned vector_sum = vaddvq_u16(sums);
  if (i == n) return vector_sum;
  // Records shorter than 8 bytes: only the last one of a file can be.
  return vector_sum + put_hex_bytes_portable(out + 2 * i, data + i, n - i);
#else
  return put_hex_bytes_portable(out, data, n);
#endif
}

}  // namespace kestrin::srec
