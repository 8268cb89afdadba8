// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "srec/records.h"

#include <algorithm>
#include <cstring>

#include "srec/record_text.h"

namespace kestrin::srec {

// Copies the name one character per pass; a "." moves the write position to byte 8, so "OUT.MOT"
// becomes "OUT", five spaces and "MOT". Characters past the eighth run on into the extension bytes
// until a "." sends k back: "abcdefghij.xyz" gives "abcdefghxj" and a space, because the "." is
// the eleventh character consumed and only the rest of its own pass follows.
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
    // Tested after the "." step, since a name such as "OUT." ends there and output_name[p] would
    // lie past its end.
    if (p >= end) break;
    field[k++] = static_cast<std::uint8_t>(output_name[p++]);
    // After an early "." the field is full before consumed reaches 11: ".abcd" stops here behind
    // "c", which keeps k inside the array.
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
  // The count 0E is 14: two address bytes, eleven name bytes and the checksum. The zero address
  // adds nothing to the total below.
  std::memcpy(out, "S00E0000", 8);
  const unsigned total =
      0x0E + put_hex_bytes_portable(out + 8, name.data(), name.size());
  return static_cast<std::size_t>(
      detail::put_tail(out + 8 + 2 * name.size(), total, twos_complement, false) - out);
}

HeaderField::HeaderField(const NameField& name) : present(true), size(name.size()) {
  std::copy(name.begin(), name.end(), bytes.begin());
}

HeaderField HeaderField::of_text(std::string_view text) {
  HeaderField header;
  header.present = true;
  // The cap keeps the S0 line's count within one byte: 252 + 3 is 255.
  header.size = std::min(text.size(), max_header_bytes);
  std::memcpy(header.bytes.data(), text.data(), header.size);
  return header;
}

std::size_t header_chars(const HeaderField& header, const RecordFormat& format) {
  return header.present ? record_chars(2, header.size) + (format.crlf ? 1 : 0) : 0;
}

std::size_t write_header_record(char* out, const HeaderField& header,
                                const RecordFormat& format) {
  if (!header.present) return 0;
  const auto count = static_cast<std::uint8_t>(header.size + 3);
  out[0] = 'S';
  out[1] = '0';
  put_hex_byte(out + 2, count);
  std::memcpy(out + 4, "0000", 4);
  const unsigned total = count + put_hex_bytes_portable(out + 8, header.bytes.data(), header.size);
  return static_cast<std::size_t>(detail::put_tail(out + 8 + 2 * header.size, total,
                                                   format.twos_complement, format.crlf) -
                                  out);
}

std::size_t first_record_bytes(const RecordFormat& format, std::uint32_t first_address) {
  const auto length = static_cast<std::uint32_t>(format.record_length);
  if (!format.align) return length;
  // On a boundary the remainder is 0 and the result is a whole length, not 0. With length 16,
  // address 0x1005 gives 16 - 5 = 11.
  return length - first_address % length;
}

std::uint64_t data_record_count(const RecordFormat& format, std::uint32_t first_address,
                                std::uint64_t data_size) {
  // Without this, the rounding below would count one record for empty data.
  if (data_size == 0) return 0;
  const auto length = static_cast<std::uint64_t>(format.record_length);
  const std::uint64_t first = std::min<std::uint64_t>(first_record_bytes(format, first_address),
                                                      data_size);
  // The first record, then the rest divided by the length and rounded up: 40 bytes at 0x1005,
  // aligned to 16, give 1 + (29 + 15) / 16 = 3 records.
  return 1 + (data_size - first + length - 1) / length;
}

std::uint64_t data_records_chars(const RecordFormat& format, std::uint32_t first_address,
                                 std::uint64_t data_size) {
  const auto length = static_cast<std::uint64_t>(format.record_length);
  const std::uint64_t first = first_record_bytes(format, first_address);
  // Nonzero only for a short first record; a whole one is counted among the full records. The same
  // 40 bytes split into 11, 16 and 13, which in S1 with LF take 33 + 43 + 37 = 113 characters.
  const std::uint64_t head = first < length ? std::min(first, data_size) : 0;
  const std::uint64_t full = (data_size - head) / length;
  const std::uint64_t short_bytes = (data_size - head) % length;
  return (head ? record_chars(format, static_cast<std::size_t>(head)) : 0) +
         full * record_chars(format, static_cast<std::size_t>(length)) +
         (short_bytes ? record_chars(format, static_cast<std::size_t>(short_bytes)) : 0);
}

namespace {

bool counts_in_s6(std::uint64_t records) { return records > 0xFFFF; }

}  // namespace

std::size_t closing_chars(const RecordFormat& format, std::uint64_t records) {
  // An empty record's length without its address digits leaves type, count, checksum and line end;
  // the four or six digits of the number are then added.
  const std::size_t count_record =
      format.count ? record_chars(format, 0) - 2 * static_cast<std::size_t>(format.address_bytes) +
                         (counts_in_s6(records) ? 6 : 4)
                   : 0;
  return count_record + record_chars(format, 0);
}

std::size_t write_closing_records(char* out, const RecordFormat& format,
                                  std::uint32_t start_address, std::uint64_t records) {
  char* end = out;
  if (format.count) {
    // An S6 field holds three bytes, so when a count is wanted, records must not exceed
    // max_counted_records.
    const auto value = static_cast<std::uint32_t>(records);
    end = counts_in_s6(records)
              ? detail::put_count_record<3>(end, value, format.twos_complement, format.crlf)
              : detail::put_count_record<2>(end, value, format.twos_complement, format.crlf);
  }
  // width is an integral_constant object: its value is part of its type, which lets a function
  // parameter serve as the template argument.
  end = detail::with_address_bytes(format.address_bytes, [&](auto width) {
    return detail::put_termination_record<width>(end, start_address, format.twos_complement,
                                                 format.crlf);
  });
  return static_cast<std::size_t>(end - out);
}

std::size_t write_termination_record(char* out, const RecordFormat& format,
                                     std::uint32_t start_address) {
  char* end = detail::with_address_bytes(format.address_bytes, [&](auto width) {
    return detail::put_termination_record<width>(out, start_address, format.twos_complement,
                                                 format.crlf);
  });
  return static_cast<std::size_t>(end - out);
}

}  // namespace kestrin::srec
