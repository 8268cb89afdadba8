// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Turns blocks of input bytes into data-record lines. The caller reads the
// input in blocks that hold whole records (see block_size) and writes the text
// out; the encoder itself only fills memory, so memory use does not depend on
// the input's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "srec/record_format.h"

namespace kestrin::srec {

struct DataEncoding {
  std::size_t text_size = 0;   // characters written
  std::size_t bytes_used = 0;  // input bytes turned into records
  // True when the next record would hold a byte above the record family's
  // highest address; encoding stopped in front of it.
  bool address_overflow = false;
};

// Text per block when a second thread writes blocks while the next ones are
// encoded: large writes cost the kernel less per byte.
inline constexpr std::size_t overlapped_block_text = std::size_t{1} << 20;
// Text per block when one thread reads, encodes and writes each block in
// turn: small enough to stay in the core's cache from encoding to writing.
inline constexpr std::size_t local_block_text = std::size_t{256} << 10;

// Input bytes per block for the given record length whose records take at
// most `text_bytes` characters: a whole number of records, so that only the
// last block of an input ends in a short record.
std::size_t block_size(int record_length,
                       std::size_t text_bytes = overlapped_block_text);

// Characters needed at most to encode `data_size` bytes in records of
// `record_length` bytes.
std::size_t text_capacity(std::size_t data_size, int record_length);

// Encodes `data` as records of `format.record_length` bytes (the last one
// shorter when the data ends on a partial record), starting at
// `current_address` and advancing it past every byte encoded.
DataEncoding encode_data_records(const RecordFormat& format, std::uint32_t& current_address,
                                 std::span<const std::uint8_t> data, char* text);

// Whether `data_size` bytes placed at `start_address` all fit the address
// space of the record family. The 32-bit address alone cannot tell: after
// the byte at FFFFFFFF it wraps to 0, so a caller that encodes block after
// block checks the running count with this.
bool data_fits_address_space(const RecordFormat& format, std::uint32_t start_address,
                             std::uint64_t data_size);

// The address of the first data byte: `start_address`, moved down to a
// multiple of `format.pad` when padding is asked for.
std::uint32_t padded_start(const RecordFormat& format, std::uint32_t start_address);

// Data bytes once `input_size` input bytes at `start_address` are padded at
// both ends to multiples of `format.pad`: the input's size without padding,
// and 0 for an empty input (there is nothing to pad).
std::uint64_t padded_size(const RecordFormat& format, std::uint32_t start_address,
                          std::uint64_t input_size);

// The data that `input_size` input bytes at `start_address` become with the
// padding of `format.pad`: the fill bytes in front, the input, the fill
// bytes behind (none at all for an empty input, which has nothing to pad).
struct PaddedData {
  std::uint32_t start;  // the address of the first data byte: padded_start
  std::uint64_t lead;   // fill bytes in front of the input
  std::uint64_t input;  // the input's bytes
  std::uint64_t trail;  // fill bytes behind it
  std::uint64_t size() const { return lead + input + trail; }  // padded_size
};
PaddedData padded_data(const RecordFormat& format, std::uint32_t start_address,
                       std::uint64_t input_size);

// The data offsets [begin, end) that the input's bytes take.
struct InputPart {
  std::uint64_t begin;
  std::uint64_t end;
};

// Of the data bytes from data offset `offset` that `block` holds (within
// the data): writes `fill` where padding stands, and returns where the
// input's bytes stand, for the caller to read them in there.
InputPart fill_padding(const PaddedData& data, std::uint8_t fill, std::uint64_t offset,
                       std::span<std::uint8_t> block);

}  // namespace kestrin::srec
