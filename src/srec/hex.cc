/*
 * Writes bytes as upper-case hexadecimal text and adds them up in the same pass. With SSE2, blocks
 * of 16 bytes go first, then at most one of 8, and the byte-by-byte loop finishes the rest;
 * without SSE2 that loop does everything. The output needs room for 2 * n characters, and no
 * terminator is written.
 */
#include "srec/hex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrin::srec {

unsigned put_hex_bytes_portable(char* out, const std::uint8_t* data,
                                std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    put_hex_byte(out + 2 * i, data[i]);
    sum += data[i];
  }
  return sum;
}

namespace {

#if defined(__SSE2__)
// Nibbles 0..15 to '0'..'9', 'A'..'F', sixteen at a time.
inline __m128i nibbles_to_digits(__m128i nibbles) {
  // Nibble 11 becomes 59 here; the 7 added below for values above 9 makes it 66, 'B'.
  const __m128i digits = _mm_add_epi8(nibbles, _mm_set1_epi8('0'));
  const __m128i is_letter = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(digits,
                      _mm_and_si128(is_letter, _mm_set1_epi8('A' - '0' - 10)));
}

// High and low digits of each byte, in the order they stand in the text.
inline void hex_digits(__m128i bytes, __m128i& first, __m128i& second) {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  // SSE2 has no byte-wise shift: the 16-bit one drags in bits of the neighbouring byte, which the
  // mask removes.
  const __m128i high =
      nibbles_to_digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
  const __m128i low = nibbles_to_digits(_mm_and_si128(bytes, low_nibble));
  first = _mm_unpacklo_epi8(high, low);
  second = _mm_unpackhi_epi8(high, low);
}
#endif

}  // namespace

unsigned put_hex_bytes(char* out, const std::uint8_t* data, std::size_t n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Gives one sum per 8-byte half, each in its own 64-bit lane; both are joined after the loop.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    __m128i first, second;
    hex_digits(bytes, first, second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), second);
  }
  if (i + 8 <= n) {
    const __m128i bytes =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    __m128i first, second;
    hex_digits(bytes, first, second);
    // The upper 8 bytes were loaded as zero, so second holds only their '0' digits and is dropped.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), first);
    i += 8;
  }
  const unsigned vector_sum =
      static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
      static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  // At most 7 bytes remain: 29 bytes go as 16, 8 and 5.
  return vector_sum + put_hex_bytes_portable(out + 2 * i, data + i, n - i);
#else
  return put_hex_bytes_portable(out, data, n);
#endif
}

}  // namespace kestrin::srec
