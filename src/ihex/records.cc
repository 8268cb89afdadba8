// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "ihex/records.h"

#include "ihex/line_text.h"

namespace kestrin::ihex {

// Puts the value into the data field most significant byte first and leaves count, checksum and
// line end to put_line. The line's own address field stays 0. For upper 0x0801 the digits are
// 020000040801F1: the bytes sum to 0x0F, whose two's complement is F1.
std::size_t write_extended_address_record(char* out, const RecordFormat& format,
                                          std::uint16_t upper) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(upper >> 8),
                                 static_cast<std::uint8_t>(upper)};
  return static_cast<std::size_t>(
      detail::put_line(out, extended_linear_address_type, 0, bytes, 2, format.crlf) - out);
}

std::size_t write_closing_records(char* out, const RecordFormat& format,
                                  std::uint32_t entry_address) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(entry_address >> 24), static_cast<std::uint8_t>(entry_address >> 16),
      static_cast<std::uint8_t>(entry_address >> 8), static_cast<std::uint8_t>(entry_address)};
  char* end = detail::put_line(out, start_linear_address_type, 0, bytes, 4, format.crlf);
  // Continues where the first line ended; with n = 0 put_bytes reads nothing, so the null pointer
  // is not dereferenced.
  end = detail::put_line(end, end_of_file_type, 0, nullptr, 0, format.crlf);
  return static_cast<std::size_t>(end - out);
}

}  // namespace kestrin::ihex
