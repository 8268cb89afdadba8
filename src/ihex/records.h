// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Intel HEX lines as values: each writer formats complete lines (colon,
// count, address, type, data, checksum, line end) into a caller's buffer and
// returns the number of characters written. Nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ihex/record_format.h"

namespace kestrin::ihex {

// The record types written.
inline constexpr std::uint8_t data_type = 0x00;
inline constexpr std::uint8_t end_of_file_type = 0x01;
inline constexpr std::uint8_t extended_linear_address_type = 0x04;
inline constexpr std::uint8_t start_linear_address_type = 0x05;

// Characters of a line holding n bytes in its data field: colon, count, two
// address bytes, type, data, checksum and the line end.
constexpr std::size_t line_chars(const RecordFormat& format, std::size_t n) {
  return 1 + 2 + 4 + 2 + 2 * n + 2 + (format.crlf ? 2 : 1);
}
// An extended linear address line (two data bytes).
constexpr std::size_t extended_address_chars(const RecordFormat& format) {
  return line_chars(format, 2);
}
// The start linear address line and the end-of-file line.
constexpr std::size_t closing_chars(const RecordFormat& format) {
  return line_chars(format, 4) + line_chars(format, 0);
}
// The longest line of any kind, CR LF included.
inline constexpr std::size_t max_line_chars = 1 + 2 + 4 + 2 + 2 * 255 + 2 + 2;

// The extended linear address line that sets the upper 16 address bits.
std::size_t write_extended_address_record(char* out, const RecordFormat& format,
                                          std::uint16_t upper);

// The start linear address line for `entry_address`, then the end-of-file
// line `:00000001FF`.
std::size_t write_closing_records(char* out, const RecordFormat& format,
                                  std::uint32_t entry_address);

}  // namespace kestrin::ihex
