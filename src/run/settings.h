// The conversion settings: filled once by the command-line scanner, read by
// everything after it.
#pragma once

#include <cstdint>

namespace kestrin {

struct Settings {
  // Width of a record address in bytes: 2 (S1/S9), 3 (S2/S8) or 4 (S3/S7).
  std::int16_t address_bytes = 2;
  // Data bytes per data record; 8..64 once set by an option.
  std::int16_t record_length = 16;
  // Off: one's-complement checksums; on: two's-complement checksums.
  bool twos_complement = false;
  // On: replace an existing output file without asking.
  bool skip_overwrite_prompt = false;
  // Address of the first input byte.
  std::uint32_t start_address = 0;
};

}  // namespace kestrin
