// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Turns blocks of data bytes into Intel HEX data lines, with the extended
// linear address lines that the addresses need. The caller hands over blocks
// that end on a record boundary (see whole_records) and writes the text out;
// the encoder only fills memory, so memory use does not depend on the data's
// size. Pure functions, no I/O.
//
// Where the records fall: a record never crosses a 64 KiB boundary. Without
// alignment, each run of data (data at consecutive addresses) and each
// 64 KiB segment it enters starts a record, and records of record_length
// bytes follow from there, the last one before a boundary or the run's end
// shorter. With alignment, records also start at every multiple of
// record_length. An extended linear address line stands before the first
// record whose upper 16 address bits differ from those last written (0
// before any is written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ihex/record_format.h"

namespace kestrin::ihex {

// Where the encoding stands between blocks.
struct Position {
  // The address of the next data byte: set to a run's first address before
  // its first block, advanced past every byte encoded (to 0 behind the
  // byte at FFFFFFFF).
  std::uint32_t address = 0;
  // The upper 16 address bits of the extended linear address line last
  // written; 0 before any.
  std::uint16_t upper = 0;
};

struct DataEncoding {
  std::size_t text_size = 0;   // characters written
  std::size_t bytes_used = 0;  // data bytes turned into records
  // True when the data runs past the address FFFFFFFF: the bytes up to it
  // were encoded, and none behind it.
  bool address_overflow = false;
};

// Encodes `data`, whose first byte is at `position.address` (a record
// boundary), and advances `position`. `text` has room for
// text_capacity(data.size(), format.record_length) characters.
DataEncoding encode_data_records(const RecordFormat& format, Position& position,
                                 std::span<const std::uint8_t> data, char* text);

// Characters needed at most to encode `data_size` bytes in records of
// `record_length` bytes, wherever they start.
std::size_t text_capacity(std::size_t data_size, int record_length);

// The most data bytes whose text_capacity stays within `text_bytes`.
std::size_t block_size(int record_length, std::size_t text_bytes);

// The largest number of bytes up to `most` that, from the record boundary at
// `address`, end on a record boundary: the size of a block that is not the
// run's last. Larger than most - record_length.
std::uint64_t whole_records(const RecordFormat& format, std::uint32_t address,
                            std::uint64_t most);

// Whether `size` bytes from `start` stay at or below FFFFFFFF.
constexpr bool fits_address_space(std::uint32_t start, std::uint64_t size) {
  return size <= (std::uint64_t{1} << 32) - start;
}

// The layout of one run of `size` bytes from `start`, as the encoder writes
// it: enough to size an output and to place any record in it.
//
// Data records of the run: those that begin in [start, start + offset).
std::uint64_t records_before(const RecordFormat& format, std::uint32_t start,
                             std::uint64_t offset);
// Extended linear address lines written for the data in
// [start, start + offset), when `upper` was last written before the run.
std::uint64_t extended_records_before(std::uint16_t upper, std::uint32_t start,
                                      std::uint64_t offset);
// Characters of every line written for the run's first `size` bytes: the
// text of a run of that size, and so the text offset, from the run's
// first line, of the lines of the record that begins at start + size.
std::uint64_t run_text_size(const RecordFormat& format, std::uint16_t upper, std::uint32_t start,
                            std::uint64_t size);
// The data offset in the run at which its record number `record` (from 0)
// begins; `size` when the run has fewer records.
std::uint64_t record_offset(const RecordFormat& format, std::uint32_t start, std::uint64_t size,
                            std::uint64_t record);
// The upper 16 bits last written once the run is encoded.
constexpr std::uint16_t upper_after(std::uint16_t upper, std::uint32_t start,
                                    std::uint64_t size) {
  return size ? static_cast<std::uint16_t>((start + size - 1) >> 16) : upper;
}

}  // namespace kestrin::ihex
