#include "srec/encoder.h"

#include <algorithm>

#include "srec/records.h"

namespace kestrin::srec {

namespace {
// About 128 KiB of input per block: few system calls, small buffers.
constexpr std::size_t records_per_block = 2048;
}  // namespace

std::size_t block_size(int record_length) {
  return records_per_block * static_cast<std::size_t>(record_length);
}

std::size_t text_capacity(std::size_t data_size, int record_length) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  const std::size_t records = (data_size + length - 1) / length;
  return records * max_record_chars;
}

DataEncoding encode_data_records(const Settings& settings,
                                 std::uint32_t& current_address,
                                 std::span<const std::uint8_t> data,
                                 char* text) {
  const std::size_t length = static_cast<std::size_t>(settings.record_length);
  const std::optional<std::uint32_t> highest =
      highest_data_address(settings.address_bytes);
  DataEncoding result;
  while (result.bytes_used < data.size()) {
    const std::size_t n = std::min(length, data.size() - result.bytes_used);
    if (highest &&
        std::uint64_t{current_address} + n - 1 > std::uint64_t{*highest}) {
      result.address_overflow = true;
      break;
    }
    result.text_size +=
        write_data_record(text + result.text_size, settings, current_address,
                          data.data() + result.bytes_used, n);
    result.bytes_used += n;
    current_address += static_cast<std::uint32_t>(n);
  }
  return result;
}

bool data_fits_address_space(const Settings& settings,
                             std::uint64_t data_size) {
  const std::optional<std::uint32_t> highest =
      highest_data_address(settings.address_bytes);
  if (!highest) return true;
  const std::uint64_t last =
      std::uint64_t{settings.start_address} + (data_size ? data_size - 1 : 0);
  return last <= *highest;
}

}  // namespace kestrin::srec
