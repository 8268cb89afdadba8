// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "srec/encoder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "srec/record_text.h"
#include "srec/records.h"

namespace kestrin::srec {

namespace {

// Full records of `FixedLength` bytes (or of `length` when it is 0), then the
// short record that ends the data, if any. The common lengths get their own
// copy of the loop so that the compiler unrolls the per-byte path completely,
// and each checksum form its own, so that no record tests it.
template <int AddressBytes, std::size_t FixedLength, bool TwosComplement>
std::size_t encode_records(std::uint32_t& current_address,
                           const std::uint8_t* data, std::size_t size,
                           std::size_t length, bool crlf, char* text) {
  const std::size_t n = FixedLength ? FixedLength : length;
  char* out = text;
  std::uint32_t address = current_address;
  std::size_t offset = 0;
  for (; offset + n <= size; offset += n) {
    out = detail::put_data_record<AddressBytes>(out, address, data + offset, n,
                                                TwosComplement, crlf);
    address += static_cast<std::uint32_t>(n);
  }
  if (offset < size) {
    out = detail::put_data_record<AddressBytes>(out, address, data + offset,
                                                size - offset, TwosComplement, crlf);
    address += static_cast<std::uint32_t>(size - offset);
  }
  current_address = address;
  return static_cast<std::size_t>(out - text);
}

// Calls body with the record length as a compile-time constant for the
// common lengths, and as 0 (meaning: given at run time) for the others.
template <typename Body>
decltype(auto) with_record_length(std::size_t length, Body&& body) {
  switch (length) {
    case 8: return body(std::integral_constant<std::size_t, 8>{});
    case 16: return body(std::integral_constant<std::size_t, 16>{});
    case 32: return body(std::integral_constant<std::size_t, 32>{});
    case 64: return body(std::integral_constant<std::size_t, 64>{});
    default: return body(std::integral_constant<std::size_t, 0>{});
  }
}

}  // namespace

std::size_t block_size(int record_length, std::size_t text_bytes) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  return text_bytes / data_record_chars(length) * length;
}

std::size_t text_capacity(std::size_t data_size, int record_length) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  // One record more for a first record that an alignment shortens.
  const std::size_t records = (data_size + length - 1) / length + 1;
  return records * data_record_chars(length);
}

DataEncoding encode_data_records(const RecordFormat& format, std::uint32_t& current_address,
                                 std::span<const std::uint8_t> data, char* text) {
  const std::size_t length = static_cast<std::size_t>(format.record_length);
  DataEncoding result;
  result.bytes_used = data.size();
  // With alignment, a record that starts off a boundary ends at the next.
  const std::size_t head =
      format.align ? std::min(first_record_bytes(format, current_address) % length, data.size())
                   : 0;
  // Records up to the first one that would hold a byte above the highest
  // address are encoded; that record and all behind it are not.
  const std::uint32_t highest = highest_data_address(format.address_bytes);
  const std::uint64_t room =
      current_address > highest ? 0 : std::uint64_t{highest} - current_address + 1;
  if (data.size() > room) {
    result.bytes_used =
        head > room ? 0 : static_cast<std::size_t>(head + (room - head) / length * length);
    result.address_overflow = true;
  }
  const auto encode = [&](std::uint32_t& address, const std::uint8_t* bytes, std::size_t size,
                          std::size_t record_length, char* out) {
    return detail::with_address_bytes(format.address_bytes, [&](auto width) {
      return with_record_length(record_length, [&](auto fixed_length) {
        if (format.twos_complement) {
          return encode_records<width, fixed_length, true>(address, bytes, size, record_length,
                                                           format.crlf, out);
        }
        return encode_records<width, fixed_length, false>(address, bytes, size, record_length,
                                                          format.crlf, out);
      });
    });
  };
  const std::size_t head_used = std::min(head, result.bytes_used);
  result.text_size = head_used ? encode(current_address, data.data(), head_used, head_used, text)
                               : 0;
  result.text_size += encode(current_address, data.data() + head_used,
                             result.bytes_used - head_used, length, text + result.text_size);
  return result;
}

bool data_fits_address_space(const RecordFormat& format, std::uint32_t start_address,
                             std::uint64_t data_size) {
  const std::uint64_t last = std::uint64_t{start_address} + (data_size ? data_size - 1 : 0);
  return last <= highest_data_address(format.address_bytes);
}

std::uint32_t padded_start(const RecordFormat& format, std::uint32_t start_address) {
  return format.pad ? start_address - start_address % format.pad : start_address;
}

std::uint64_t padded_size(const RecordFormat& format, std::uint32_t start_address,
                          std::uint64_t input_size) {
  if (!format.pad || input_size == 0) return input_size;
  const std::uint64_t end = std::uint64_t{start_address} + input_size;
  const std::uint64_t padded_end = (end + format.pad - 1) / format.pad * format.pad;
  return padded_end - padded_start(format, start_address);
}

PaddedData padded_data(const RecordFormat& format, std::uint32_t start_address,
                       std::uint64_t input_size) {
  PaddedData data{padded_start(format, start_address), 0, input_size, 0};
  if (input_size == 0) return data;
  data.lead = start_address - data.start;
  data.trail = padded_size(format, start_address, input_size) - data.lead - input_size;
  return data;
}

InputPart fill_padding(const PaddedData& data, std::uint8_t fill, std::uint64_t offset,
                       std::span<std::uint8_t> block) {
  const std::uint64_t end = offset + block.size();
  const std::uint64_t input_begin = std::clamp(data.lead, offset, end);
  const std::uint64_t input_end = std::clamp(data.lead + data.input, input_begin, end);
  std::memset(block.data(), fill, static_cast<std::size_t>(input_begin - offset));
  std::memset(block.data() + (input_end - offset), fill, static_cast<std::size_t>(end - input_end));
  return {input_begin, input_end};
}

}  // namespace kestrin::srec
