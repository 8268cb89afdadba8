#include "srec/records.h"

#include <algorithm>
#include <cstring>

#include "srec/hex.h"

namespace kestrin::srec {

std::uint8_t address_byte_sum(std::uint32_t address) {
  unsigned sum = 0;
  for (int i = 0; i < 4; ++i) {
    sum += address & 0xFFu;
    address >>= 8;
  }
  return static_cast<std::uint8_t>(sum);
}

std::uint8_t record_checksum(unsigned total, bool twos_complement) {
  const auto ones = static_cast<std::uint8_t>(~total);
  return twos_complement ? static_cast<std::uint8_t>(ones + 1) : ones;
}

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

std::optional<std::uint32_t> highest_data_address(int address_bytes) {
  switch (address_bytes) {
    case 2: return 0xFFFFu;
    case 3: return 0xFFFFFFu;
    default: return std::nullopt;
  }
}

namespace {

// Type digit of the data record for 2, 3 or 4 address bytes; the termination
// record's digit is 10 minus it.
char data_type_digit(int address_bytes) {
  return static_cast<char>('0' + address_bytes - 1);
}

// Writes "S", the type digit, the count and the low `address_bytes` bytes of
// the address; returns the characters written.
std::size_t put_head(char* out, char type_digit, std::uint8_t count,
                     std::uint32_t address, int address_bytes) {
  out[0] = 'S';
  out[1] = type_digit;
  put_hex_byte(out + 2, count);
  char* field = out + 4;
  for (int shift = 8 * (address_bytes - 1); shift >= 0; shift -= 8) {
    put_hex_byte(field, static_cast<std::uint8_t>(address >> shift));
    field += 2;
  }
  return 4 + 2 * static_cast<std::size_t>(address_bytes);
}

std::size_t put_tail(char* out, unsigned total, bool twos_complement) {
  put_hex_byte(out, record_checksum(total, twos_complement));
  out[2] = '\n';
  return 3;
}

}  // namespace

std::size_t write_header_record(char* out, const NameField& name,
                                bool twos_complement) {
  std::memcpy(out, "S00E0000", 8);
  const unsigned total = 0x0E + put_hex_bytes_portable(out + 8, name.data(),
                                                       name.size());
  return 8 + 2 * name.size() + put_tail(out + 30, total, twos_complement);
}

std::size_t write_data_record(char* out, const Settings& settings,
                              std::uint32_t address, const std::uint8_t* data,
                              std::size_t n) {
  const int address_bytes = settings.address_bytes;
  const auto count = static_cast<std::uint8_t>(n + address_bytes + 1);
  std::size_t size = put_head(out, data_type_digit(address_bytes), count,
                              address, address_bytes);
  const unsigned total =
      count + address_byte_sum(address) + put_hex_bytes(out + size, data, n);
  size += 2 * n;
  return size + put_tail(out + size, total, settings.twos_complement);
}

std::size_t write_termination_record(char* out, const Settings& settings) {
  const int address_bytes = settings.address_bytes;
  const auto count = static_cast<std::uint8_t>(address_bytes + 1);
  const char type_digit =
      static_cast<char>('0' + 10 - (address_bytes - 1));
  const std::size_t size = put_head(out, type_digit, count,
                                    settings.start_address, address_bytes);
  const unsigned total = count + address_byte_sum(settings.start_address);
  return size + put_tail(out + size, total, settings.twos_complement);
}

}  // namespace kestrin::srec
