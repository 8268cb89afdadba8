// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// One Intel HEX line, inline so that the encoder's record loop compiles into
// one body. Used only inside src/ihex/ (and by its unit tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ihex/hex.h"

namespace kestrin::ihex::detail {

// Writes ":", the count, the 16-bit address, the type, the n data bytes,
// the two's-complement checksum of them all and the line end (LF, or CR LF:
// written without a branch, the CR overwritten by the LF where it is not
// wanted); returns the end of the line.
inline char* put_line(char* out, std::uint8_t type, std::uint16_t address,
                      const std::uint8_t* data, std::size_t n, bool crlf) {
  out[0] = ':';
  put_byte(out + 1, static_cast<std::uint8_t>(n));
  put_word(out + 3, address);
  put_byte(out + 7, type);
  const unsigned total = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFFu) + type +
                         put_bytes(out + 9, data, n);
  char* tail = out + 9 + 2 * n;
  put_byte(tail, static_cast<std::uint8_t>(0u - total));
  const std::size_t cr = crlf ? 1 : 0;
  tail[2] = '\r';
  tail[2 + cr] = '\n';
  return tail + 3 + cr;
}

}  // namespace kestrin::ihex::detail
