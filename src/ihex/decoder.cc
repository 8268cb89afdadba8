// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "ihex/decoder.h"

#include <array>

namespace kestrin::ihex {

namespace {

// The value of each upper-case hexadecimal digit; 0x10 for any other byte.
constexpr std::array<std::uint8_t, 256> digit_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0x10);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  return values;
}();

// The `pairs` bytes of as many pairs of digits at `text`, and their sum;
// false when a character is no digit.
bool read_pairs(const char* text, std::size_t pairs, std::uint8_t* out, unsigned& sum) {
  unsigned invalid = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned high = digit_values[static_cast<unsigned char>(text[2 * i])];
    const unsigned low = digit_values[static_cast<unsigned char>(text[2 * i + 1])];
    invalid |= high | low;
    out[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    sum += out[i];
  }
  return (invalid & 0x10) == 0;
}

// Count, address and type: the four bytes in front of the data.
constexpr std::size_t head_bytes = 4;

}  // namespace

DecodeError decode_line(std::string_view line, DecodedLine& decoded, std::uint8_t* buffer) {
  // Colon, the head, the checksum.
  if (line.size() < 1 + 2 * (head_bytes + 1) || line[0] != ':') return DecodeError::not_a_record;
  unsigned sum = 0;
  if (!read_pairs(line.data() + 1, head_bytes, buffer, sum)) return DecodeError::bad_digit;
  const std::size_t count = buffer[0];
  if (line.size() != 1 + 2 * (head_bytes + count + 1)) {
    // A character that is no digit says more than the length it upsets.
    const std::size_t pairs = (line.size() - 1) / 2;
    unsigned ignored = 0;
    std::uint8_t scratch[1];
    for (std::size_t i = head_bytes; i < pairs; ++i) {
      if (!read_pairs(line.data() + 1 + 2 * i, 1, scratch, ignored)) return DecodeError::bad_digit;
    }
    return DecodeError::bad_count;
  }
  if (!read_pairs(line.data() + 1 + 2 * head_bytes, count + 1, buffer + head_bytes, sum)) {
    return DecodeError::bad_digit;
  }
  if ((sum & 0xFF) != 0) return DecodeError::bad_checksum;
  decoded.address = static_cast<std::uint16_t>(buffer[1] << 8 | buffer[2]);
  decoded.type = buffer[3];
  decoded.data = buffer + head_bytes;
  decoded.data_size = count;
  return DecodeError::none;
}

DecodeError Reader::read(std::string_view line, Data& data, std::uint8_t* buffer) {
  data = {};
  DecodedLine decoded;
  const DecodeError error = decode_line(line, decoded, buffer);
  if (error != DecodeError::none) return error;
  if (ended_) return DecodeError::after_end;
  const auto field_is = [&](std::size_t size) {
    return decoded.data_size == size && decoded.address == 0;
  };
  switch (decoded.type) {
    case 0x00:
      if (decoded.data_size == 0) return DecodeError::bad_field;
      if (decoded.address + decoded.data_size > 0x10000) return DecodeError::past_segment;
      data.address = std::uint32_t{upper_} << 16 | decoded.address;
      data.bytes = decoded.data;
      data.size = decoded.data_size;
      return DecodeError::none;
    case 0x01:
      if (!field_is(0)) return DecodeError::bad_field;
      ended_ = true;
      return DecodeError::none;
    case 0x04:
      if (!field_is(2)) return DecodeError::bad_field;
      upper_ = static_cast<std::uint16_t>(decoded.data[0] << 8 | decoded.data[1]);
      return DecodeError::none;
    case 0x05:
      if (!field_is(4)) return DecodeError::bad_field;
      if (start_address_) return DecodeError::repeated_start;
      start_address_ = std::uint32_t{decoded.data[0]} << 24 | std::uint32_t{decoded.data[1]} << 16 |
                       std::uint32_t{decoded.data[2]} << 8 | decoded.data[3];
      return DecodeError::none;
    default:
      return DecodeError::bad_type;
  }
}

}  // namespace kestrin::ihex
