// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// S-record lines as values: each writer formats one complete line (type,
// count, address, data, checksum, line feed) from its inputs into a caller's
// buffer and returns the number of characters written. Nothing here does I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "srec/record_format.h"

namespace kestrin::srec {

// The S0 record's 8.3-style name: bytes 0-7 name, bytes 8-10 extension.
using NameField = std::array<std::uint8_t, 11>;

// Characters of a line with `address_bytes` address bytes and n data bytes
// (n = 0: a termination line): type, count, 2 digits per address byte, 2 per
// data byte, checksum, line feed.
constexpr std::size_t record_chars(int address_bytes, std::size_t n) {
  return 2 + 2 + 2 * static_cast<std::size_t>(address_bytes) + 2 * n + 2 + 1;
}
// A data line of n bytes in the widest family (S3).
constexpr std::size_t data_record_chars(std::size_t n) { return record_chars(4, n); }
// The most data bytes a record holds.
inline constexpr std::size_t max_record_bytes = 64;
// The longest line of any kind.
inline constexpr std::size_t max_record_chars = data_record_chars(max_record_bytes);
// The S0 line is always 32 characters and its line feed.
inline constexpr std::size_t header_record_chars = 33;

// Packs the output file's name, as typed, into the 8.3 layout of the S0 record.
NameField pack_name_field(std::string_view output_name);

// Highest address a data byte may take in the chosen record family: 0xFFFF for
// S1, 0xFFFFFF for S2, 0xFFFFFFFF for S3. Past it the address field would
// wrap around to 0.
std::optional<std::uint32_t> highest_data_address(int address_bytes);

std::size_t write_header_record(char* out, const NameField& name,
                                bool twos_complement);

// The S9, S8 or S7 line for the start address.
std::size_t write_termination_record(char* out, const RecordFormat& format,
                                     std::uint32_t start_address);

}  // namespace kestrin::srec
