// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Reads Intel HEX lines back, for checking a written file against the data
// it should hold. Written apart from the encoder and sharing none of its
// code, so that a fault of one is not hidden by the same fault in the other.
// It takes what the encoder writes: upper-case digits, the record types 00,
// 01, 04 and 05, data records within their 64 KiB segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin::ihex {

enum class DecodeError {
  none,
  not_a_record,    // no ":" first, or shorter than its fields
  bad_digit,       // a character that is no upper-case hexadecimal digit
  bad_count,       // the count does not match the length of the line
  bad_checksum,    // the bytes do not sum to 0 modulo 256
  bad_type,        // a type other than 00, 01, 04 and 05
  bad_field,       // an 01, 04 or 05 record of another count or a nonzero
                   // address, or a data record without data
  past_segment,    // a data record that runs past the end of its 64 KiB segment
  repeated_start,  // a second start linear address record
  after_end,       // a record behind the end-of-file record
};

// One line as it stands.
struct DecodedLine {
  std::uint8_t type = 0;
  std::uint16_t address = 0;           // the line's own 16-bit address field
  const std::uint8_t* data = nullptr;  // within the caller's buffer
  std::size_t data_size = 0;
};

// Decodes one line without its line end into `buffer`, which has room for
// 260 bytes: the fields of the line alone, whatever stands around it.
DecodeError decode_line(std::string_view line, DecodedLine& decoded, std::uint8_t* buffer);

// Reads the lines of a file in order and gives the data of each data line at
// its absolute address: the upper 16 bits of the last extended linear
// address line (0 before the first), then the line's address.
class Reader {
 public:
  // `upper`: the upper address bits in force before the first line read.
  explicit Reader(std::uint16_t upper = 0) : upper_(upper) {}

  struct Data {
    std::uint32_t address = 0;  // of the first byte; size 0 for other lines
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
  };
  // Reads the next line (without its line end) into `buffer` (room for 260
  // bytes); a data line's bytes are given in `data`.
  DecodeError read(std::string_view line, Data& data, std::uint8_t* buffer);

  std::uint16_t upper() const { return upper_; }
  // The address of the start linear address line, once one is read.
  std::optional<std::uint32_t> start_address() const { return start_address_; }
  // Whether the end-of-file line was read.
  bool ended() const { return ended_; }

 private:
  std::uint16_t upper_;
  std::optional<std::uint32_t> start_address_;
  bool ended_ = false;
};

}  // namespace kestrin::ihex
