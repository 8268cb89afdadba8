// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// S-record lines as values: each writer formats one complete line (type,
// count, address, data, checksum, line feed) from its inputs into a caller's
// buffer and returns the number of characters written. Nothing here does I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "srec/record_format.h"

namespace kestrin::srec {

// The S0 record's 8.3-style name: bytes 0-7 name, bytes 8-10 extension.
using NameField = std::array<std::uint8_t, 11>;

// Data bytes a record of the family holds at most: its count byte covers
// the address bytes, the data and the checksum.
constexpr int max_record_length(int address_bytes) { return 0xFF - address_bytes - 1; }

// Characters of a line with `address_bytes` address bytes and n data bytes
// (n = 0: a termination line): type, count, 2 digits per address byte, 2 per
// data byte, checksum, line feed.
constexpr std::size_t record_chars(int address_bytes, std::size_t n) {
  return 2 + 2 + 2 * static_cast<std::size_t>(address_bytes) + 2 * n + 2 + 1;
}
// The same in the line ends of `format`.
constexpr std::size_t record_chars(const RecordFormat& format, std::size_t n) {
  return record_chars(format.address_bytes, n) + (format.crlf ? 1 : 0);
}
// A data line of n bytes in the widest family (S3), ended by CR LF.
constexpr std::size_t data_record_chars(std::size_t n) { return record_chars(4, n) + 1; }
// The most data bytes a record holds (S1's count allows 252).
inline constexpr std::size_t max_record_bytes = 252;
// The longest line of any kind: a record of as many bytes as its count
// allows, in any family, the S0 line included.
inline constexpr std::size_t max_record_chars = data_record_chars(250);
// The S0 line of the name field is always 32 characters and its line feed.
inline constexpr std::size_t header_record_chars = 33;

// The data field of the S0 record: the name field, a text as given, or no
// S0 record at all.
inline constexpr std::size_t max_header_bytes = 252;
struct HeaderField {
  // No S0 record.
  HeaderField() = default;
  // The name field (implicit: it is the usual header).
  HeaderField(const NameField& name);
  // The bytes of `text` as given; at most max_header_bytes of them are kept.
  static HeaderField of_text(std::string_view text);

  bool present = false;
  std::array<std::uint8_t, max_header_bytes> bytes{};
  std::size_t size = 0;
};

// Characters of the S0 line for `header`, 0 when there is none.
std::size_t header_chars(const HeaderField& header, const RecordFormat& format);

// Writes the S0 line, or nothing when there is none; returns its characters.
std::size_t write_header_record(char* out, const HeaderField& header,
                                const RecordFormat& format);

// The largest number an S6 count record holds.
inline constexpr std::uint64_t max_counted_records = 0xFFFFFF;

// Data bytes of the first record of data at `first_address`: with
// `format.align` off a boundary, those up to the next multiple of the record
// length; otherwise a whole record length.
std::size_t first_record_bytes(const RecordFormat& format, std::uint32_t first_address);

// Data records that `data_size` bytes at `first_address` take.
std::uint64_t data_record_count(const RecordFormat& format, std::uint32_t first_address,
                                std::uint64_t data_size);

// Characters of the data records that `data_size` bytes from `first_address`
// take, without a gap between them: the text of one run of data.
std::uint64_t data_records_chars(const RecordFormat& format, std::uint32_t first_address,
                                 std::uint64_t data_size);

// Characters of the count record (with `format.count`) and the termination
// record for `records` data records.
std::size_t closing_chars(const RecordFormat& format, std::uint64_t records);
// The S6 and the S7 line, each ended by CR LF: more than any closing records.
inline constexpr std::size_t max_closing_chars = (4 + 6 + 2 + 2) + (4 + 8 + 2 + 2);

// The count record (S5, or S6 above 65,535 records) when `format.count`
// asks for it, then the termination record.
std::size_t write_closing_records(char* out, const RecordFormat& format,
                                  std::uint32_t start_address, std::uint64_t records);

// Packs the output file's name, as typed, into the 8.3 layout of the S0 record.
NameField pack_name_field(std::string_view output_name);

// Highest address a data byte may take in the chosen record family: 0xFFFF for
// S1, 0xFFFFFF for S2, 0xFFFFFFFF for S3. Past it the address field would
// wrap around to 0.
std::uint32_t highest_data_address(int address_bytes);

std::size_t write_header_record(char* out, const NameField& name,
                                bool twos_complement);

// The S9, S8 or S7 line for the start address.
std::size_t write_termination_record(char* out, const RecordFormat& format,
                                     std::uint32_t start_address);

}  // namespace kestrin::srec
