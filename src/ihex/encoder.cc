// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "ihex/encoder.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "ihex/line_text.h"
#include "ihex/records.h"

namespace kestrin::ihex {

namespace {

constexpr std::uint64_t segment_bytes = 0x10000;

// Records of `FixedLength` bytes (or of `length` when it is 0) from the
// 16-bit address `low`, the last one shorter where `size` ends. The common
// lengths get their own copy of the loop so that the compiler unrolls the
// per-byte path completely.
template <std::size_t FixedLength>
char* put_records(char* out, std::uint32_t low, const std::uint8_t* data, std::size_t size,
                  std::size_t length, bool crlf) {
  const std::size_t n = FixedLength ? FixedLength : length;
  std::size_t offset = 0;
  for (; offset + n <= size; offset += n) {
    out = detail::put_line(out, data_type, static_cast<std::uint16_t>(low + offset), data + offset,
                           n, crlf);
  }
  if (offset < size) {
    out = detail::put_line(out, data_type, static_cast<std::uint16_t>(low + offset), data + offset,
                           size - offset, crlf);
  }
  return out;
}

char* put_records_of(std::size_t length, char* out, std::uint32_t low, const std::uint8_t* data,
                     std::size_t size, bool crlf) {
  switch (length) {
    case 16: return put_records<16>(out, low, data, size, length, crlf);
    case 32: return put_records<32>(out, low, data, size, length, crlf);
    case 64: return put_records<64>(out, low, data, size, length, crlf);
    default: return put_records<0>(out, low, data, size, length, crlf);
  }
}

std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) {
  return (value + divisor - 1) / divisor;
}

// Multiples of `m` in the open range (a, x), for x > a.
std::uint64_t multiples_between(std::uint64_t a, std::uint64_t x, std::uint64_t m) {
  return (x - 1) / m - a / m;
}

}  // namespace

DataEncoding encode_data_records(const RecordFormat& format, Position& position,
                                 std::span<const std::uint8_t> data, char* text) {
  const std::size_t length = static_cast<std::size_t>(format.record_length);
  DataEncoding result;
  result.bytes_used = data.size();
  if (!fits_address_space(position.address, data.size())) {
    // FFFFFFFF ends a segment: the bytes up to it are whole records.
    result.bytes_used = static_cast<std::size_t>((std::uint64_t{1} << 32) - position.address);
    result.address_overflow = true;
  }
  char* out = text;
  std::size_t offset = 0;
  while (offset < result.bytes_used) {
    const std::uint32_t address = position.address;
    const auto upper = static_cast<std::uint16_t>(address >> 16);
    if (upper != position.upper) {
      out += write_extended_address_record(out, format, upper);
      position.upper = upper;
    }
    const std::uint32_t low = address & 0xFFFFu;
    const std::size_t segment = static_cast<std::size_t>(
        std::min<std::uint64_t>(result.bytes_used - offset, segment_bytes - low));
    const std::uint8_t* bytes = data.data() + offset;
    // With alignment, a record that starts off the grid ends on it.
    const std::size_t head =
        format.align ? std::min((length - address % length) % length, segment) : 0;
    if (head) out = put_records<0>(out, low, bytes, head, head, format.crlf);
    out = put_records_of(length, out, static_cast<std::uint32_t>(low + head), bytes + head,
                         segment - head, format.crlf);
    offset += segment;
    position.address += static_cast<std::uint32_t>(segment);
  }
  result.text_size = static_cast<std::size_t>(out - text);
  return result;
}

std::size_t text_capacity(std::size_t data_size, int record_length) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  // Segments the data may touch; each may start with an extended address
  // line and a record that an alignment or the segment's start shortens.
  const std::size_t segments = data_size / segment_bytes + 2;
  const std::size_t records = data_size / length + 2 * segments;
  const RecordFormat widest{record_length, true, true};
  return 2 * data_size + records * line_chars(widest, 0) +
         segments * extended_address_chars(widest);
}

std::size_t block_size(int record_length, std::size_t text_bytes) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  std::size_t size = text_bytes / (2 * length + line_chars({record_length, true, true}, 0)) * length;
  while (size > 0 && text_capacity(size, record_length) > text_bytes) size -= size / 64 + 1;
  return size;
}

std::uint64_t whole_records(const RecordFormat& format, std::uint32_t address,
                            std::uint64_t most) {
  const std::uint64_t length = static_cast<std::uint64_t>(format.record_length);
  const std::uint64_t begin = address;
  const std::uint64_t end = begin + most;
  if (format.align) {
    const std::uint64_t last = std::max({end / length * length, end / segment_bytes * segment_bytes,
                                         begin});
    return last - begin;
  }
  const std::uint64_t segment_end = (begin | (segment_bytes - 1)) + 1;
  if (end < segment_end) return most / length * length;
  const std::uint64_t rest = end - segment_end;
  return segment_end - begin + rest / segment_bytes * segment_bytes +
         rest % segment_bytes / length * length;
}

std::uint64_t records_before(const RecordFormat& format, std::uint32_t start,
                             std::uint64_t offset) {
  if (offset == 0) return 0;
  const std::uint64_t length = static_cast<std::uint64_t>(format.record_length);
  const std::uint64_t begin = start;
  const std::uint64_t end = begin + offset;
  if (format.align) {
    // Records start at the run's start and at every multiple of the length
    // or of 64 KiB behind it.
    const std::uint64_t common =
        (length >> std::countr_zero(static_cast<unsigned>(length))) * segment_bytes;
    return 1 + multiples_between(begin, end, length) + multiples_between(begin, end, segment_bytes) -
           multiples_between(begin, end, common);
  }
  const std::uint64_t segment_end = (begin | (segment_bytes - 1)) + 1;
  if (end <= segment_end) return ceil_div(offset, length);
  const std::uint64_t rest = end - segment_end;
  return ceil_div(segment_end - begin, length) +
         rest / segment_bytes * ceil_div(segment_bytes, length) +
         ceil_div(rest % segment_bytes, length);
}

std::uint64_t extended_records_before(std::uint16_t upper, std::uint32_t start,
                                      std::uint64_t offset) {
  if (offset == 0) return 0;
  const std::uint64_t begin = start;
  return (begin >> 16 != upper ? 1 : 0) + multiples_between(begin, begin + offset, segment_bytes);
}

std::uint64_t run_text_size(const RecordFormat& format, std::uint16_t upper, std::uint32_t start,
                            std::uint64_t size) {
  return records_before(format, start, size) * line_chars(format, 0) + 2 * size +
         extended_records_before(upper, start, size) * extended_address_chars(format);
}

std::uint64_t record_offset(const RecordFormat& format, std::uint32_t start, std::uint64_t size,
                            std::uint64_t record) {
  // The first offset x at which more than `record` records have begun in
  // [start, start + x]: records_before grows with the offset.
  std::uint64_t low = 0;
  std::uint64_t high = size;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (records_before(format, start, middle + 1) > record) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace kestrin::ihex
