// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/crc_insertion.h"

#include <algorithm>
#include <thread>

#include "platform/test_hooks.h"
#include "run/diagnostics.h"
#include "srec/records.h"

namespace kestrin::run {

namespace {

// Large ranges are read in parts on up to this many threads.
unsigned crc_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Whether --crop leaves nothing of the CRC's bytes.
bool cropped_away(const Settings& settings, const image::PlacedCrc& crc) {
  // The crop is half-open, so a CRC that merely touches it counts as gone. With a crop of
  // 1000-2000, four bytes at FFC end at 1000 and are cropped away, as are bytes at 2000. Two bytes
  // at FFF end at 1001, so they are not away but cut, which crop_cutting_crc refuses.
  return settings.crop &&
         (crc.bytes_end() <= settings.crop->begin || crc.address >= settings.crop->end);
}

}  // namespace

// Passes the image through place_crc once per CRC, so a later CRC is computed over the bytes the
// earlier ones put in. The loop stops at the first CRC that cannot be placed. The returned image
// is then still the empty one, and `placed` holds just the CRCs before it, so callers must look at
// `failure` first.
CrcInsertion insert_crcs(image::Image image, std::span<image::RandomAccess* const> files,
                         std::span<const std::string> file_names, const Settings& settings) {
  CrcInsertion insertion;
  // The tests steer the CRCs onto the table-driven loop, and can have a
  // wrong CRC put in, for --verify to find.
  const crc::Path path = platform::test_hooks::requested("kestrin_test_portable_crc")
                             ? crc::Path::portable
                             : crc::Path::accelerated;
  const bool wrong = platform::test_hooks::requested("kestrin_test_wrong_crc");
  for (const Settings::Crc& crc : settings.crcs) {
    // Resolved before the image is moved away below, since a refusal line needs the place and the
    // range but the image is gone by then.
    const image::PlacedCrc where = image::resolve(image, crc.request);
    image::CrcRequest request = crc.request;
    auto result =
        image::place_crc(std::move(image), request, insertion.placed, files, crc_threads(), path);
    if (const auto* refusal = std::get_if<image::CrcRefusal>(&result)) {
      using Reason = image::CrcRefusal::Reason;
      std::string holder;
      // The index `file` belongs to over_file_data alone, as `earlier` does to the two reasons
      // below.
      if (refusal->reason == Reason::over_file_data) holder = file_names[refusal->file];
      if (refusal->reason == Reason::over_crc || refusal->reason == Reason::in_earlier_range) {
        // `placed` grows by one entry for each CRC in turn, so an index into it is also an index
        // into settings.crcs.
        holder = settings.crcs[refusal->earlier].option;
      }
      insertion.failure = Message::cannot_read_data;
      insertion.detail = diagnostics::crc_refusal_line(crc.option, where, *refusal, holder);
      return insertion;
    }
    if (const auto* failed = std::get_if<image::ReadFailure>(&result)) {
      // The same console text as for a refusal, but `detail` stays empty. The set `failed_file`
      // tells the two cases apart.
      insertion.failure = Message::cannot_read_data;
      insertion.failed_file = failed->file;
      return insertion;
    }
    auto& placed = std::get<image::CrcPlaced>(result);
    // Takes the image back for the next round; the parameter was left moved-from by the call
    // above.
    image = std::move(placed.image);
    if (wrong) {
      for (image::Piece& piece : image.pieces) {
        if (piece.address == placed.crc.address) {
          // Flips the lowest bit of the first CRC byte, so A4 becomes A5. std::get throws if the
          // piece at the CRC's address is not a Literal.
          std::get<image::Literal>(piece.source).bytes[0] ^= 1;
        }
      }
    }
    insertion.placed.push_back(placed.crc);
  }
  insertion.image = std::move(image);
  return insertion;
}

// Goes by index because placed[i] must belong to settings.crcs[i], from which the option text
// comes. Returns the line for the first CRC that is cut, or nothing when there is no crop or it
// cuts none.
std::optional<std::string> crop_cutting_crc(const Settings& settings,
                                            std::span<const image::PlacedCrc> placed) {
  if (!settings.crop) return std::nullopt;
  const std::uint64_t begin = settings.crop->begin;
  const std::uint64_t end = settings.crop->end;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const image::PlacedCrc& crc = placed[i];
    // Cropped away with its bytes: nothing of it is written.
    if (cropped_away(settings, crc)) continue;
    const bool bytes_kept = crc.address >= begin && crc.bytes_end() <= end;
    // An empty range covers no data, so no crop can cut it, wherever it lies. With a crop of
    // 1000-2000, a CRC at 1FFC over 0-1FFC keeps its bytes but loses 0-FFF of its range, and is
    // refused.
    const bool range_kept = crc.begin == crc.end || (crc.begin >= begin && crc.end <= end);
    if (!bytes_kept || !range_kept) {
      return diagnostics::crc_crop_line(settings.crcs[i].option, crc, begin, end);
    }
  }
  return std::nullopt;
}

std::optional<std::string> crc_beyond_line(const Settings& settings,
                                           std::span<const image::PlacedCrc> placed,
                                           std::uint64_t address) {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    // The first address past the family can lie inside a CRC: four bytes at FFFE end at 10002 and
    // so hold 10000.
    if (address >= placed[i].address && address < placed[i].bytes_end()) {
      return diagnostics::crc_address_line(settings.crcs[i].option, placed[i],
                                           settings.format.address_bytes);
    }
  }
  return std::nullopt;
}

// Reads both the covered data and the CRC's own bytes through the same image and stops at the
// first mismatch or failed read. An empty result, with neither field set, means that the CRCs
// match.
CrcCheck check_crcs(const image::Image& image, std::span<image::RandomAccess* const> files,
                    const Settings& settings, std::span<const image::PlacedCrc> placed) {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const image::PlacedCrc& crc = placed[i];
    // A CRC outside the crop has no bytes in the output to compare.
    if (cropped_away(settings, crc)) continue;
    const auto computed = image::crc_of_range(image, files, crc.kind, crc.begin, crc.end,
                                              crc::Path::portable, crc_threads());
    if (const auto* failed = std::get_if<image::ReadFailure>(&computed)) {
      return {std::nullopt, failed->file};
    }
    const crc::Bytes expected = std::get<crc::Accumulator>(computed).bytes();
    std::vector<std::uint8_t> held(expected.size);
    if (const auto failed = image::read_bytes(image, files, crc.address, held)) {
      return {std::nullopt, failed->file};
    }
    // `held` was sized from `expected`, so the comparison cannot run past the end of the computed
    // bytes.
    if (!std::equal(held.begin(), held.end(), expected.view().begin())) return {i, std::nullopt};
  }
  return {};
}

}  // namespace kestrin::run
