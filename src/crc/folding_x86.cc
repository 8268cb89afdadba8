// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// CRCs by carry-less multiplication (PCLMULQDQ): the message is folded 128
// bits at a time into accumulators that stay congruent to it modulo the
// polynomial, four of them side by side over 64-byte rounds, then one; the
// last 16 bytes of the accumulator and the tail go through the table loop.
// Compiled for any x86-64 with the instructions enabled per function, and
// taken only where the CPU reports them.

#include "crc/engines.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

#define KESTRIN_FOLDING_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

namespace kestrin::crc::detail {

namespace {

bool cpu_has_folding() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) && (ecx & bit_SSSE3) && (ecx & bit_SSE4_1);
}

// How 16 bytes of the message become the 128-bit polynomial the folding
// works on. Reflected: as they are. Not reflected: the first byte on top,
// or, word-wise, the first little-endian word on top.
enum class Arrangement { as_loaded, bytes_reversed, words_reversed };

KESTRIN_FOLDING_TARGET inline __m128i reverse_bytes(__m128i value) {
  return _mm_shuffle_epi8(value,
                          _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

template <Arrangement arrangement>
KESTRIN_FOLDING_TARGET inline __m128i load(const unsigned char* data) {
  const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  if constexpr (arrangement == Arrangement::bytes_reversed) {
    return reverse_bytes(loaded);
  } else if constexpr (arrangement == Arrangement::words_reversed) {
    return _mm_shuffle_epi32(loaded, 0x1B);
  } else {
    return loaded;
  }
}

KESTRIN_FOLDING_TARGET inline __m128i fold(__m128i accumulator, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(accumulator, constants, 0x00),
                       _mm_clmulepi64_si128(accumulator, constants, 0x11));
}

KESTRIN_FOLDING_TARGET inline __m128i constants_of(const FoldConstants& constants) {
  return _mm_set_epi64x(static_cast<long long>(constants.for_high_half),
                        static_cast<long long>(constants.for_low_half));
}

template <Arrangement arrangement>
KESTRIN_FOLDING_TARGET std::uint32_t fold_run(const Engine& engine, std::uint32_t crc_register,
                                              const unsigned char* data, std::size_t size,
                                              Order order) {
  constexpr bool reflected = arrangement == Arrangement::as_loaded;
  const __m128i by_512 = constants_of(engine.by_512);
  const __m128i by_128 = constants_of(engine.by_128);
  // The register joins the message's first bits.
  const __m128i start =
      reflected ? _mm_cvtsi32_si128(static_cast<int>(crc_register))
                : _mm_set_epi32(static_cast<int>(crc_register << (32 - engine.family.width)), 0,
                                0, 0);
  __m128i lane0 = _mm_xor_si128(load<arrangement>(data), start);
  __m128i lane1 = load<arrangement>(data + 16);
  __m128i lane2 = load<arrangement>(data + 32);
  __m128i lane3 = load<arrangement>(data + 48);
  data += 64;
  size -= 64;
  for (; size >= 64; data += 64, size -= 64) {
    lane0 = _mm_xor_si128(fold(lane0, by_512), load<arrangement>(data));
    lane1 = _mm_xor_si128(fold(lane1, by_512), load<arrangement>(data + 16));
    lane2 = _mm_xor_si128(fold(lane2, by_512), load<arrangement>(data + 32));
    lane3 = _mm_xor_si128(fold(lane3, by_512), load<arrangement>(data + 48));
  }
  __m128i folded = _mm_xor_si128(fold(lane0, by_128), lane1);
  folded = _mm_xor_si128(fold(folded, by_128), lane2);
  folded = _mm_xor_si128(fold(folded, by_128), lane3);
  for (; size >= 16; data += 16, size -= 16) {
    folded = _mm_xor_si128(fold(folded, by_128), load<arrangement>(data));
  }
  // The accumulator as 16 bytes of a message in byte order, whose CRC from
  // a register of zero is that of everything folded.
  if constexpr (!reflected) folded = reverse_bytes(folded);
  alignas(16) unsigned char remainder[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder), folded);
  crc_register = update_portable(engine, 0, remainder, sizeof remainder, Order::bytes);
  return update_portable(engine, crc_register, data, size, order);
}

}  // namespace

bool has_carryless_folding() {
  static const bool has = cpu_has_folding();
  return has;
}

std::uint32_t update_folding(const Engine& engine, std::uint32_t crc_register,
                             const unsigned char* data, std::size_t size, Order order) {
  if (size < 64) return update_portable(engine, crc_register, data, size, order);
  if (engine.family.reflected) {
    return fold_run<Arrangement::as_loaded>(engine, crc_register, data, size, order);
  }
  if (order == Order::words) {
    return fold_run<Arrangement::words_reversed>(engine, crc_register, data, size, order);
  }
  return fold_run<Arrangement::bytes_reversed>(engine, crc_register, data, size, order);
}

}  // namespace kestrin::crc::detail

#else

namespace kestrin::crc::detail {

bool has_carryless_folding() { return false; }

std::uint32_t update_folding(const Engine& engine, std::uint32_t crc_register,
                             const unsigned char* data, std::size_t size, Order order) {
  return update_portable(engine, crc_register, data, size, order);
}

}  // namespace kestrin::crc::detail

#endif
