// Upper-case hexadecimal text for bytes, the encoder's per-byte path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrin::srec {

// Two digits per byte value, looked up instead of computed.
struct HexPairs {
  std::array<char, 512> digits{};
  constexpr HexPairs() {
    constexpr char alphabet[] = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value) {
      digits[2 * value] = alphabet[value >> 4];
      digits[2 * value + 1] = alphabet[value & 0x0F];
    }
  }
};
inline constexpr HexPairs hex_pairs;

inline void put_hex_byte(char* out, std::uint8_t value) {
  out[0] = hex_pairs.digits[2 * value];
  out[1] = hex_pairs.digits[2 * value + 1];
}

// Writes 2 * n digits for the n bytes at `data` and returns their sum (not
// reduced modulo 256). Uses SSE2 where the target has it.
unsigned put_hex_bytes(char* out, const std::uint8_t* data, std::size_t n);

// The same, one byte at a time: the fallback for targets without SSE2.
unsigned put_hex_bytes_portable(char* out, const std::uint8_t* data,
                                std::size_t n);

}  // namespace kestrin::srec
