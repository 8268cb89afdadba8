// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "srec/records.h"

#include <algorithm>
#include <cstring>

#include "srec/record_text.h"

namespace kestrin::srec {

NameField pack_name_field(std::string_view output_name) {
  NameField field;
  field.fill(' ');
  std::size_t k = 0;
  std::size_t consumed = 0;
  std::size_t p = 0;
  // Names come from a C argument vector: they end at the first NUL.
  const std::size_t end = std::min(output_name.find('\0'), output_name.size());
  while (consumed < field.size()) {
    // Only the character at the start of a pass is tested for ".".
    if (p < end && output_name[p] == '.') {
      k = 8;
      ++consumed;
      ++p;
    }
    if (p >= end) break;
    field[k++] = static_cast<std::uint8_t>(output_name[p++]);
    if (k == field.size()) break;
    ++consumed;
  }
  return field;
}

std::uint32_t highest_data_address(int address_bytes) {
  switch (address_bytes) {
    case 2: return 0xFFFFu;
    case 3: return 0xFFFFFFu;
    default: return 0xFFFFFFFFu;
  }
}

std::size_t write_header_record(char* out, const NameField& name,
                                bool twos_complement) {
  std::memcpy(out, "S00E0000", 8);
  const unsigned total =
      0x0E + put_hex_bytes_portable(out + 8, name.data(), name.size());
  return static_cast<std::size_t>(
      detail::put_tail(out + 8 + 2 * name.size(), total, twos_complement) - out);
}

std::size_t write_termination_record(char* out, const RecordFormat& format,
                                     std::uint32_t start_address) {
  char* end = detail::with_address_bytes(format.address_bytes, [&](auto width) {
    return detail::put_termination_record<width>(out, start_address, format.twos_complement);
  });
  return static_cast<std::size_t>(end - out);
}

}  // namespace kestrin::srec
