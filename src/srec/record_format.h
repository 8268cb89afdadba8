// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// How data becomes record text: the record family, the data bytes per record
// and the checksum convention. The encoder's own value, which the run's
// Settings carry.
#pragma once

#include <cstdint>

namespace kestrin::srec {

struct RecordFormat {
  // Width of a record address in bytes: 2 (S1/S9), 3 (S2/S8) or 4 (S3/S7).
  std::int16_t address_bytes = 2;
  // Data bytes per data record; 8..64 by /L, up to the most the family
  // holds by --length.
  std::int16_t record_length = 16;
  // Off: one's-complement checksums; on: two's-complement checksums.
  bool twos_complement = false;
  // Every line ends in CR LF instead of LF.
  bool crlf = false;
  // Record boundaries at addresses that are multiples of record_length: the
  // first record ends at the first such boundary.
  bool align = false;
  // An S5 (or S6) record with the number of data records stands in front of
  // the termination record.
  bool count = false;
  // 0, or a power of two: the data is extended with `fill` at both ends to
  // addresses that are multiples of it.
  std::uint32_t pad = 0;
  std::uint8_t fill = 0xFF;
};

}  // namespace kestrin::srec
