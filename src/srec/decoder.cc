// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "srec/decoder.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrin::srec {

namespace {

// The value of each upper-case hexadecimal digit; 0x10 for any other byte.
constexpr std::array<std::uint8_t, 256> digit_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0x10);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  return values;
}();

// The bytes of `pairs` pairs of digits at `text`; `invalid` gains a bit 4
// for any character that is no digit.
inline unsigned decode_pairs(const char* text, std::size_t pairs, std::uint8_t* out,
                             unsigned& invalid) {
  unsigned sum = 0;
  unsigned bad = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned high = digit_values[static_cast<unsigned char>(text[2 * i])];
    const unsigned low = digit_values[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= high | low;
    const auto byte = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    out[i] = byte;
    sum += byte;
  }
  invalid |= bad;
  return sum;
}

#if defined(__SSE2__)
// Zeros, then ones: loaded from `keep_last + n`, keeps the last n bytes.
alignas(16) constexpr std::uint8_t keep_last[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// 32 digits at `text` into 16 bytes at `out`, sixteen at a time: each digit
// to its value by its range ('0'..'9' or 'A'..'F'), then each pair of values
// into a byte. Returns the sum of the last `counted` bytes; `invalid` gains
// a bit 4 for any character that is no digit.
inline unsigned decode_32_digits(const char* text, std::uint8_t* out, unsigned& invalid,
                                 std::size_t counted = 16) {
  const auto values = [&](__m128i chars, __m128i& bad) {
    const __m128i is_digit = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)),
                                           _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
    const __m128i is_letter = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('A' - 1)),
                                            _mm_cmplt_epi8(chars, _mm_set1_epi8('F' + 1)));
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(is_digit, is_letter),
                                             _mm_set1_epi8(-1)));
    const __m128i offset = _mm_or_si128(_mm_and_si128(is_digit, _mm_set1_epi8('0')),
                                        _mm_and_si128(is_letter, _mm_set1_epi8('A' - 10)));
    const __m128i nibbles = _mm_sub_epi8(chars, offset);
    // Each 16-bit lane holds a pair: the first digit in its low byte.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(nibbles, 4), _mm_srli_epi16(nibbles, 8));
    return _mm_and_si128(pairs, _mm_set1_epi16(0x00FF));
  };
  __m128i bad = _mm_setzero_si128();
  const __m128i first = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), bad);
  const __m128i second = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), bad);
  const __m128i bytes = _mm_packus_epi16(first, second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  if (_mm_movemask_epi8(bad) != 0) invalid |= 0x10;
  const __m128i kept = _mm_and_si128(
      bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep_last + counted)));
  const __m128i sums = _mm_sad_epu8(kept, _mm_setzero_si128());
  return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}
#endif

// The pairs of digits at `text`: whole groups of 16 bytes by
// decode_32_digits where the target has it, and from 16 bytes on the rest as
// the last 16 again, counting only the bytes not yet counted.
inline unsigned decode_data(const char* text, std::size_t bytes, std::uint8_t* out,
                            unsigned& invalid) {
#if defined(__SSE2__)
  if (bytes >= 16) {
    unsigned sum = 0;
    std::size_t done = 0;
    for (; done + 16 <= bytes; done += 16) {
      sum += decode_32_digits(text + 2 * done, out + done, invalid);
    }
    if (done < bytes) {
      sum += decode_32_digits(text + 2 * (bytes - 16), out + bytes - 16, invalid, bytes - done);
    }
    return sum;
  }
#endif
  return decode_pairs(text, bytes, out, invalid);
}

// Address bytes of a record type: 2 for S0, S1, S5 and S9, 3 for S2, S6 and
// S8, 4 for S3 and S7; 0 for any other.
int decoded_address_bytes(char type) {
  switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

}  // namespace

DecodeError decode_record(std::string_view line, bool twos_complement, DecodedRecord& record,
                          std::uint8_t* buffer) {
  if (line.size() < 4 || line[0] != 'S') return DecodeError::not_a_record;
  record.type = line[1];
  const int address_bytes = decoded_address_bytes(record.type);
  if (address_bytes == 0) return DecodeError::bad_type;
  unsigned invalid = 0;
  std::uint8_t count = 0;
  const unsigned count_sum = decode_pairs(line.data() + 2, 1, &count, invalid);
  if (invalid & 0x10) return DecodeError::bad_digit;
  // Count, then count bytes: address, data, checksum.
  if (line.size() != 4 + 2 * static_cast<std::size_t>(count)) return DecodeError::bad_count;
  if (count < address_bytes + 1) return DecodeError::bad_count;
  // All of them at once: the checksum makes the sum of every byte FF (or 00).
  const unsigned sum = count_sum + decode_data(line.data() + 4, count, buffer, invalid);
  if (invalid & 0x10) return DecodeError::bad_digit;
  if ((sum & 0xFF) != (twos_complement ? 0x00u : 0xFFu)) return DecodeError::bad_checksum;
  record.address = 0;
  for (int i = 0; i < address_bytes; ++i) record.address = record.address << 8 | buffer[i];
  record.data = buffer + address_bytes;
  record.data_size = static_cast<std::size_t>(count - address_bytes - 1);
  return DecodeError::none;
}

}  // namespace kestrin::srec
