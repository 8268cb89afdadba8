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
  // Data bytes per data record; 8..64 once set by an option.
  std::int16_t record_length = 16;
  // Off: one's-complement checksums; on: two's-complement checksums.
  bool twos_complement = false;
};

}  // namespace kestrin::srec
