// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Reads S-record lines back, for checking a written file against the data
// it should hold. Written apart from the encoder and sharing none of its
// code, so that a fault of one is not hidden by the same fault in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrin::srec {

struct DecodedRecord {
  char type = 0;  // the digit behind "S"
  std::uint32_t address = 0;
  const std::uint8_t* data = nullptr;  // within the caller's buffer
  std::size_t data_size = 0;
};

enum class DecodeError {
  none,
  not_a_record,  // no "S" and type digit, or shorter than its fields
  bad_type,      // S4, or no digit
  bad_digit,     // a character that is no upper-case hexadecimal digit
  bad_count,     // the count does not match the length of the line
  bad_checksum,
};

// Decodes one line without its line end into `buffer`, which has room for
// 255 bytes. The checksum is the one's complement of the sum of the count,
// address and data bytes, or its two's complement.
DecodeError decode_record(std::string_view line, bool twos_complement, DecodedRecord& record,
                          std::uint8_t* buffer);

}  // namespace kestrin::srec
