// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// CRCs put into the image: the CRC of a range of its bytes, read through
// the image, written at an address as a literal piece. Several are placed
// one after the other, each over the image the earlier ones left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "crc/crc.h"
#include "image/image.h"
#include "image/random_access.h"

namespace kestrin::image {

// One CRC as the command line asks for it.
struct CrcRequest {
  crc::Kind kind;
  // Where its bytes go; nothing for right behind the image's highest
  // address.
  std::optional<std::uint64_t> address;
  // The range it covers, [begin, end); no begin for the default: from the
  // image's lowest address up to the CRC's own; no end for up to the
  // image's highest address.
  std::optional<std::uint64_t> begin;
  std::optional<std::uint64_t> end;
  bool operator==(const CrcRequest&) const = default;
};

// A CRC in the image: what it covers and the bytes it is.
struct PlacedCrc {
  crc::Kind kind;
  std::uint64_t address;
  std::uint64_t begin;
  std::uint64_t end;
  std::uint32_t value;
  std::uint64_t bytes_end() const { return address + crc::value_size(kind); }
};

// Why a CRC cannot be placed, at the first address at fault.
struct CrcRefusal {
  enum class Reason {
    gap,                   // `address` in the covered range holds no data
    over_file_data,        // its bytes would cover data of input `file` at `address`
    over_crc,              // ... the bytes of the earlier CRC `earlier`
    in_own_range,          // its bytes lie in the range it covers
    in_earlier_range,      // ... in the range the earlier CRC `earlier` covers
    not_whole_words,       // a word-wise kind over a range of `address` bytes
    image_above_address,   // the default range: the image begins at `address`, above the CRC
    begins_behind_data,    // a range up to the image's end begins at `address`, behind it
  };
  Reason reason;
  std::uint64_t address;
  std::size_t file = 0;
  std::size_t earlier = 0;
  bool operator==(const CrcRefusal&) const = default;
};

// Where the request's bytes go and what they cover, before anything is
// read; the address may lie beyond any record family's space.
PlacedCrc resolve(const Image& image, const CrcRequest& request);

struct CrcPlaced {
  Image image;
  PlacedCrc crc;
};

// The image with the CRC the request asks for, computed over the image as
// it stands (`earlier` are the CRCs placed in it before, in order); or why
// not; or the input whose read failed. With `threads` above 1 the range is
// read in parts at once, and `files` must take reads from several threads.
std::variant<CrcPlaced, CrcRefusal, ReadFailure> place_crc(
    Image image, const CrcRequest& request, std::span<const PlacedCrc> earlier,
    std::span<RandomAccess* const> files, unsigned threads = 1,
    crc::Path path = crc::Path::accelerated);

// The CRC of [begin, end) of the image, which must hold data throughout,
// on the given path; or the input whose read failed.
std::variant<crc::Accumulator, ReadFailure> crc_of_range(const Image& image,
                                                         std::span<RandomAccess* const> files,
                                                         crc::Kind kind, std::uint64_t begin,
                                                         std::uint64_t end, crc::Path path,
                                                         unsigned threads = 1);

}  // namespace kestrin::image
