// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A file read at any offset: how the image's code reads its inputs without
// doing I/O itself. The platform layer gives the real files; tests give
// bytes in memory.
#pragma once

#include <cstdint>
#include <span>

namespace kestrin::image {

class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  // The file's size in bytes.
  virtual std::uint64_t size() const = 0;
  // Fills `into` with the bytes at `offset`; false when they cannot all be
  // read (a read error, or the file ends first).
  virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

}  // namespace kestrin::image
