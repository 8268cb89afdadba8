// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// How data becomes Intel HEX text: the data bytes per record, the line ends
// and the alignment of the records. The encoder's own value, which the run's
// Settings carry.
#pragma once

#include <cstdint>

namespace kestrin::ihex {

// The most data bytes a record holds: its count is one byte.
inline constexpr int max_record_length = 255;

struct RecordFormat {
  // Data bytes per data record, 1..max_record_length.
  int record_length = 16;
  // Every line ends in CR LF instead of LF.
  bool crlf = false;
  // Records start at addresses that are multiples of record_length (counted
  // from address 0); otherwise every run of data and every 64 KiB segment
  // starts a record of its own, and the records follow from there.
  bool align = false;
};

}  // namespace kestrin::ihex
