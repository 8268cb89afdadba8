// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Fuzzes the encoder with arbitrary settings and input bytes, handed over in
// arbitrary blocks. A small decoder, independent of the encoder, reads every
// line back: each must agree with its own count and checksum, the data must
// come back at the right addresses in full records up to the last, and the
// encoding must stop exactly where the address space ends. The limits, the
// stopping point and the header's name field are worked out here, not taken
// from the encoder.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "srec/encoder.h"
#include "srec/records.h"

namespace {

// Not inlined, so that a crash report names the line of the failed check.
[[gnu::noinline]] void check(bool condition) {
  if (!condition) std::abort();
}

// S3 addresses end at 0xFFFFFFFF: data past it is refused like S1 and S2
// data past theirs, never wrapped to 0.
constexpr std::uint64_t s3_highest_address = 0xFFFFFFFF;

// The highest address a data byte may take in the record family.
std::uint64_t highest_address(int address_bytes) {
  switch (address_bytes) {
    case 2: return 0xFFFF;
    case 3: return 0xFFFFFF;
    default: return s3_highest_address;
  }
}

// How many of `size` bytes at `start` are encoded: whole records from the
// start, up to the first record holding a byte above `highest`.
std::size_t bytes_within(std::uint64_t start, std::size_t size, std::size_t length,
                         std::uint64_t highest) {
  std::size_t offset = 0;
  while (offset < size) {
    const std::size_t end = std::min(offset + length, size);
    if (start + end - 1 > highest) break;
    offset = end;
  }
  return offset;
}

// The S0 name field, packed step by step: a "." at the start of a pass
// sends the next character to position 8; at most 11 characters are
// consumed, the "." included. The name ends at its first NUL, as in an
// argument vector.
std::array<std::uint8_t, 11> packed_name(std::string_view typed) {
  const std::string name(typed.substr(0, typed.find('\0')));
  std::array<std::uint8_t, 11> field;
  field.fill(' ');
  std::size_t k = 0, consumed = 0, p = 0;
  while (consumed < 11) {
    if (p < name.size() && name[p] == '.') {
      k = 8;
      ++consumed;
      ++p;
    }
    if (p == name.size()) break;
    field[k] = static_cast<std::uint8_t>(name[p]);
    ++p;
    ++k;
    if (k == 11) break;
    ++consumed;
  }
  return field;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  std::abort();
}

struct Record {
  char type;
  std::uint32_t address;
  std::vector<std::uint8_t> data;
};

// Decodes one line (without its line feed) and checks count and checksum.
Record decode(std::string_view line, bool twos_complement) {
  check(line.size() >= 10 && line.size() % 2 == 0 && line[0] == 'S');
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 2; i < line.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(hex_value(line[i]) * 16 + hex_value(line[i + 1])));
  }
  check(bytes[0] == bytes.size() - 1);
  unsigned total = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) total += bytes[i];
  const std::uint8_t expected = twos_complement ? static_cast<std::uint8_t>(0x100 - (total & 0xFF))
                                                : static_cast<std::uint8_t>(0xFF - (total & 0xFF));
  Record record{line[1], 0, {}};
  std::size_t address_bytes = 0;
  switch (record.type) {
    case '0': case '1': case '9': address_bytes = 2; break;
    case '2': case '8': address_bytes = 3; break;
    case '3': case '7': address_bytes = 4; break;
    default: std::abort();
  }
  check(bytes.size() >= address_bytes + 2);
  for (std::size_t i = 0; i < address_bytes; ++i) {
    record.address = record.address << 8 | bytes[1 + i];
  }
  record.data.assign(bytes.begin() + 1 + static_cast<long>(address_bytes), bytes.end() - 1);
  // S1 and S2 checksums count all four bytes of the address, and the run
  // never lets an address exceed the field, so the field is the address.
  check(bytes.back() == expected);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  struct {
    kestrin::srec::RecordFormat format;
    std::uint32_t start_address = 0;
  } settings;
  settings.format.address_bytes = static_cast<std::int16_t>(2 + data[0] % 3);
  settings.format.record_length = static_cast<std::int16_t>(8 + data[1] % 57);
  settings.format.twos_complement = data[2] & 1;
  std::memcpy(&settings.start_address, data + 3, 4);
  const std::size_t block_records = 1 + data[7] % 8;
  data += 8;
  size -= 8;
  if (settings.format.address_bytes == 2) settings.start_address &= 0xFFFF;
  if (settings.format.address_bytes == 3) settings.start_address &= 0xFFFFFF;

  // Encode as the run does: whole-record blocks, then the rest.
  const std::size_t length = static_cast<std::size_t>(settings.format.record_length);
  const std::size_t block = block_records * length;
  std::string text;
  std::vector<char> buffer(kestrin::srec::text_capacity(block, settings.format.record_length));
  std::uint32_t address = settings.start_address;
  bool overflow = false;
  for (std::size_t offset = 0; offset < size && !overflow; offset += block) {
    const std::size_t n = std::min(block, size - offset);
    // After the byte at FFFFFFFF the S3 address reads 0: the space is used up.
    if (settings.format.address_bytes == 4 && offset > 0 && address == 0) {
      overflow = true;
      break;
    }
    const auto result = kestrin::srec::encode_data_records(settings.format, address,
                                                           {data + offset, n}, buffer.data());
    text.append(buffer.data(), result.text_size);
    overflow = result.address_overflow;
  }
  const std::size_t expected_bytes = bytes_within(settings.start_address, size, length,
                                                  highest_address(settings.format.address_bytes));
  check(overflow == (expected_bytes < size));
  char line[kestrin::srec::max_record_chars];
  text.append(
      line, kestrin::srec::write_termination_record(line, settings.format, settings.start_address));

  // Decode and compare: full records, and a shorter one only at the end.
  std::size_t at = 0, decoded_bytes = 0;
  std::uint32_t expected_address = settings.start_address;
  const char data_type = static_cast<char>('0' + settings.format.address_bytes - 1);
  bool terminated = false;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    check(end != std::string::npos && !terminated);
    const Record record =
        decode(std::string_view(text).substr(at, end - at), settings.format.twos_complement);
    at = end + 1;
    if (record.type != data_type) {
      check(record.type == static_cast<char>('0' + 11 - settings.format.address_bytes));
      check(record.address == settings.start_address && record.data.empty());
      terminated = true;
      continue;
    }
    check(record.address == expected_address);
    check(decoded_bytes < expected_bytes &&
          record.data.size() == std::min(length, expected_bytes - decoded_bytes));
    check(std::memcmp(record.data.data(), data + decoded_bytes, record.data.size()) == 0);
    decoded_bytes += record.data.size();
    expected_address += static_cast<std::uint32_t>(record.data.size());
  }
  check(terminated && decoded_bytes == expected_bytes);

  // The header line for a name taken from the input.
  const std::string name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 20));
  kestrin::srec::RecordFormat header_format;
  header_format.twos_complement = settings.format.twos_complement;
  const std::size_t header_size = kestrin::srec::write_header_record(
      line, kestrin::srec::pack_name_field(name), header_format);
  check(header_size == 33 && line[32] == '\n');
  const Record header = decode(std::string_view(line, 32), settings.format.twos_complement);
  const std::array<std::uint8_t, 11> field = packed_name(name);
  check(header.type == '0' && header.address == 0 &&
        std::equal(header.data.begin(), header.data.end(), field.begin(), field.end()));
  return 0;
}
