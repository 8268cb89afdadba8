// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Fields of a file's tables in the file's own byte order, whatever this
// machine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrin::image::detail {

class FieldReader {
 public:
  FieldReader(std::span<const std::uint8_t> bytes, bool big_endian)
      : bytes_(bytes), big_endian_(big_endian) {}

  // The unsigned value of `width` bytes (1 to 8) at `offset`, which the
  // caller keeps within the bytes.
  std::uint64_t at(std::size_t offset, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::uint64_t byte = bytes_[offset + (big_endian_ ? i : width - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
  std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(at(offset, 2)); }
  std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(at(offset, 4)); }
  std::uint64_t u64(std::size_t offset) const { return at(offset, 8); }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_endian_;
};

}  // namespace kestrin::image::detail
