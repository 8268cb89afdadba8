// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The CRCs of --crc in a run's image: put in one after the other before
// --crop, each over the image the earlier ones left, and checked again by
// --verify.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/crc_placement.h"
#include "image/image.h"
#include "run/messages.h"
#include "run/settings.h"

namespace kestrin::run {

struct CrcInsertion {
  image::Image image;
  // In the order of Settings::crcs.
  std::vector<image::PlacedCrc> placed;
  // Why one cannot be placed: the console text and the line for standard
  // error.
  std::optional<Message> failure;
  std::string detail;
  // The input whose read failed.
  std::optional<std::size_t> failed_file;
};

// Puts the CRCs of `settings` into `image` (built up to its fill ranges),
// reading through `files`, named `file_names` as typed. Nothing is read
// where a CRC is refused for its place.
CrcInsertion insert_crcs(image::Image image, std::span<image::RandomAccess* const> files,
                         std::span<const std::string> file_names, const Settings& settings);

// The line that refuses a --crop which cuts a CRC or the range it covers:
// the output would hold a CRC without the data it is of.
std::optional<std::string> crop_cutting_crc(const Settings& settings,
                                            std::span<const image::PlacedCrc> placed);

// The line that names the CRC whose bytes hold `address`, the first past
// the record family's, if one does.
std::optional<std::string> crc_beyond_line(const Settings& settings,
                                           std::span<const image::PlacedCrc> placed,
                                           std::uint64_t address);

// --verify: each CRC that the output holds against the data it covers in
// the final image, which the read-back has found the output to hold; the
// CRC computed anew on the portable path. The first that does not match,
// or the input whose read failed.
struct CrcCheck {
  std::optional<std::size_t> mismatch;
  std::optional<std::size_t> failed_file;
};
CrcCheck check_crcs(const image::Image& image, std::span<image::RandomAccess* const> files,
                    const Settings& settings, std::span<const image::PlacedCrc> placed);

}  // namespace kestrin::run
