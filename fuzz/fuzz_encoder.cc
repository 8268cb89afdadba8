// Fuzzes the encoder with arbitrary settings and input bytes, handed over in
// arbitrary blocks. A small decoder, independent of the encoder, reads every
// line back: each must agree with its own count and checksum, and the data
// must come back at the right addresses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "srec/encoder.h"
#include "srec/records.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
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
  kestrin::Settings settings;
  settings.address_bytes = static_cast<std::int16_t>(2 + data[0] % 3);
  settings.record_length = static_cast<std::int16_t>(8 + data[1] % 57);
  settings.twos_complement = data[2] & 1;
  std::memcpy(&settings.start_address, data + 3, 4);
  const std::size_t block_records = 1 + data[7] % 8;
  data += 8;
  size -= 8;
  if (settings.address_bytes == 2) settings.start_address &= 0xFFFF;
  if (settings.address_bytes == 3) settings.start_address &= 0xFFFFFF;

  // Encode as the run does: whole-record blocks, then the rest.
  const std::size_t block = block_records * static_cast<std::size_t>(settings.record_length);
  std::string text;
  std::vector<char> buffer(kestrin::srec::text_capacity(block, settings.record_length));
  std::uint32_t address = settings.start_address;
  std::size_t encoded_bytes = 0;
  bool overflow = false;
  for (std::size_t offset = 0; offset < size && !overflow; offset += block) {
    const std::size_t n = std::min(block, size - offset);
    // After the byte at FFFFFFFF the S3 address reads 0: the space is used up.
    if (settings.address_bytes == 4 && offset > 0 && address == 0) {
      overflow = true;
      break;
    }
    const auto result = kestrin::srec::encode_data_records(settings, address, {data + offset, n},
                                                           buffer.data());
    text.append(buffer.data(), result.text_size);
    encoded_bytes += result.bytes_used;
    overflow = result.address_overflow;
    check(overflow || result.bytes_used == n);
  }
  check(overflow == !kestrin::srec::data_fits_address_space(settings, size));
  char line[kestrin::srec::max_record_chars];
  text.append(line, kestrin::srec::write_termination_record(line, settings));

  // Decode and compare.
  std::size_t at = 0, decoded_bytes = 0;
  std::uint32_t expected_address = settings.start_address;
  const char data_type = static_cast<char>('0' + settings.address_bytes - 1);
  bool terminated = false;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    check(end != std::string::npos && !terminated);
    const Record record = decode(std::string_view(text).substr(at, end - at),
                                 settings.twos_complement);
    at = end + 1;
    if (record.type != data_type) {
      check(record.type == static_cast<char>('0' + 11 - settings.address_bytes));
      check(record.address == settings.start_address && record.data.empty());
      terminated = true;
      continue;
    }
    check(record.address == expected_address);
    check(!record.data.empty() &&
          record.data.size() <= static_cast<std::size_t>(settings.record_length));
    check(std::memcmp(record.data.data(), data + decoded_bytes, record.data.size()) == 0);
    decoded_bytes += record.data.size();
    expected_address += static_cast<std::uint32_t>(record.data.size());
  }
  check(terminated && decoded_bytes == encoded_bytes);

  // The header line for a name taken from the input.
  const std::string name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 20));
  const std::size_t header_size = kestrin::srec::write_header_record(
      line, kestrin::srec::pack_name_field(name), settings.twos_complement);
  check(header_size == 33 && line[32] == '\n');
  const Record header = decode(std::string_view(line, 32), settings.twos_complement);
  check(header.type == '0' && header.address == 0 && header.data.size() == 11);
  return 0;
}
