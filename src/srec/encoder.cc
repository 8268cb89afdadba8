#include "srec/encoder.h"

#include <algorithm>

#include "srec/record_text.h"
#include "srec/records.h"

namespace kestrin::srec {

namespace {

// Text per block: large writes cost the kernel less per byte, and the
// buffers still stay small.
constexpr std::size_t block_text_size = std::size_t{1} << 20;

// Characters of one data record of n bytes in the widest family (S3):
// "S3", count, 8 address digits, 2 per byte, checksum, line feed.
constexpr std::size_t record_chars(std::size_t n) { return 2 + 2 + 8 + 2 * n + 2 + 1; }

// Full records of `FixedLength` bytes (or of `length` when it is 0), then the
// short record that ends the data, if any. The common lengths get their own
// copy of the loop so that the compiler unrolls the per-byte path completely.
template <int AddressBytes, std::size_t FixedLength>
std::size_t encode_records(std::uint32_t& current_address,
                           const std::uint8_t* data, std::size_t size,
                           std::size_t length, bool twos_complement,
                           char* text) {
  const std::size_t n = FixedLength ? FixedLength : length;
  char* out = text;
  std::uint32_t address = current_address;
  std::size_t offset = 0;
  for (; offset + n <= size; offset += n) {
    out = detail::put_data_record<AddressBytes>(out, address, data + offset, n,
                                                twos_complement);
    address += static_cast<std::uint32_t>(n);
  }
  if (offset < size) {
    out = detail::put_data_record<AddressBytes>(out, address, data + offset,
                                                size - offset, twos_complement);
    address += static_cast<std::uint32_t>(size - offset);
  }
  current_address = address;
  return static_cast<std::size_t>(out - text);
}

template <int AddressBytes>
std::size_t encode_records_of_length(std::uint32_t& current_address,
                                     const std::uint8_t* data, std::size_t size,
                                     std::size_t length, bool twos_complement,
                                     char* text) {
  switch (length) {
    case 8:
      return encode_records<AddressBytes, 8>(current_address, data, size,
                                             length, twos_complement, text);
    case 16:
      return encode_records<AddressBytes, 16>(current_address, data, size,
                                              length, twos_complement, text);
    case 32:
      return encode_records<AddressBytes, 32>(current_address, data, size,
                                              length, twos_complement, text);
    case 64:
      return encode_records<AddressBytes, 64>(current_address, data, size,
                                              length, twos_complement, text);
    default:
      return encode_records<AddressBytes, 0>(current_address, data, size,
                                             length, twos_complement, text);
  }
}

}  // namespace

std::size_t block_size(int record_length) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  return block_text_size / record_chars(length) * length;
}

std::size_t text_capacity(std::size_t data_size, int record_length) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  const std::size_t records = (data_size + length - 1) / length;
  return records * record_chars(length);
}

DataEncoding encode_data_records(const Settings& settings,
                                 std::uint32_t& current_address,
                                 std::span<const std::uint8_t> data,
                                 char* text) {
  const std::size_t length = static_cast<std::size_t>(settings.record_length);
  DataEncoding result;
  result.bytes_used = data.size();
  // Records up to the first one that would hold a byte above the highest
  // address are encoded; that record and all behind it are not.
  if (const auto highest = highest_data_address(settings.address_bytes)) {
    const std::uint64_t room =
        current_address > *highest ? 0 : std::uint64_t{*highest} - current_address + 1;
    if (data.size() > room) {
      result.bytes_used = static_cast<std::size_t>(room / length * length);
      result.address_overflow = true;
    }
  }
  const bool twos = settings.twos_complement;
  switch (settings.address_bytes) {
    case 3:
      result.text_size = encode_records_of_length<3>(current_address, data.data(),
                                           result.bytes_used, length, twos, text);
      break;
    case 4:
      result.text_size = encode_records_of_length<4>(current_address, data.data(),
                                           result.bytes_used, length, twos, text);
      break;
    default:
      result.text_size = encode_records_of_length<2>(current_address, data.data(),
                                           result.bytes_used, length, twos, text);
      break;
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
