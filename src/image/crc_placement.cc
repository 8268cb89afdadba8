// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "image/crc_placement.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kestrin::image {

namespace {

// Read in blocks of this size, which stay in the cache while the CRC runs
// over them; a range is cut into parts for several threads only where each
// part gets this many blocks at least.
constexpr std::size_t block_size = std::size_t{1} << 18;
// 2 MiB: a range shorter than 4 MiB stays in one part, whatever the number of threads.
constexpr std::uint64_t least_part = std::uint64_t{8} * block_size;

// Both ranges exclude their end, so neighbours such as [0, 4) and [4, 8) do not overlap.
bool overlap(std::uint64_t a_begin, std::uint64_t a_end, std::uint64_t b_begin,
             std::uint64_t b_end) {
  return a_begin < b_end && b_begin < a_end;
}

// The first address of [begin, end) that holds no data.
std::optional<std::uint64_t> first_gap(const Image& image, std::uint64_t begin,
                                       std::uint64_t end) {
  // The first address not yet known to hold data. The walk needs the pieces in address order: with
  // pieces [0, 10) and [20, 30) and the range [5, 25), it moves from 5 to 10, and the second
  // piece, beginning at 20, shows the gap at 10.
  std::uint64_t at = begin;
  for (const Piece& piece : image.pieces) {
    if (at >= end) break;
    if (piece.end() <= at) continue;
    if (piece.address > at) return at;
    at = piece.end();
  }
  // The pieces ran out before the range did. An empty range has no gap.
  if (at < end) return at;
  return std::nullopt;
}

// What one part gives: crc_of_part sets exactly one of the two. Both being optional lets
// crc_of_range create the elements before the threads fill them.
struct PartOutcome {
  std::optional<crc::Accumulator> crc;
  std::optional<ReadFailure> failure;
};

// Runs one accumulator over the part, block by block, and stops at the first read that fails. An
// empty part reads nothing and gives the accumulator as constructed.
PartOutcome crc_of_part(const Image& image, std::span<RandomAccess* const> files, crc::Kind kind,
                        std::uint64_t begin, std::uint64_t end, crc::Path path) {
  crc::Accumulator accumulator(kind, path);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(
      std::min<std::uint64_t>(block_size, end - begin)));
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
    if (const std::optional<ReadFailure> failed =
            read_bytes(image, files, at, std::span(block.data(), size))) {
      return {std::nullopt, failed};
    }
    accumulator.update(block.data(), size);
    at += size;
  }
  return {accumulator, std::nullopt};
}

}  // namespace

// Fills in the defaults and leaves the value 0 for place_crc to set. Without a begin, the
// request's end is not looked at: the range stops at the CRC's own address. For an image from
// 0x1000 up to 0x2000 and no address, the CRC goes to 0x2000 and covers [0x1000, 0x2000).
PlacedCrc resolve(const Image& image, const CrcRequest& request) {
  const std::uint64_t address = request.address.value_or(image.end());
  // With an empty image the default range begins and ends at the CRC's address, so it is empty
  // too.
  const std::uint64_t lowest = image.empty() ? address : image.pieces.front().address;
  if (!request.begin) return {request.kind, address, lowest, address, 0};
  return {request.kind, address, *request.begin, request.end.value_or(image.end()), 0};
}

// Needs begin <= end, as the size is an unsigned difference. Each part gets an accumulator of its
// own, and the parts are joined in address order afterwards.
std::variant<crc::Accumulator, ReadFailure> crc_of_range(const Image& image,
                                                         std::span<RandomAccess* const> files,
                                                         crc::Kind kind, std::uint64_t begin,
                                                         std::uint64_t end, crc::Path path,
                                                         unsigned threads) {
  const std::uint64_t size = end - begin;
  // The lower bound of 1 covers short ranges and a thread count of 0. 10 MiB with 8 threads gives
  // 5 parts.
  const std::uint64_t parts =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, size / least_part));
  if (parts == 1) {
    PartOutcome whole = crc_of_part(image, files, kind, begin, end, path);
    if (whole.failure) return *whole.failure;
    return *whole.crc;
  }
  // Parts of whole words, the last one taking the rest.
  const std::uint64_t part_size = size / parts / 4 * 4;
  // Has its full size before any thread starts, so elements do not move and each worker writes
  // only its own, without a lock.
  std::vector<PartOutcome> outcomes(static_cast<std::size_t>(parts));
  {
    // The inner scope ends by destroying the threads, which joins them; only then may the outcomes
    // be read.
    std::vector<std::jthread> workers;
    for (std::size_t part = 1; part < outcomes.size(); ++part) {
      const std::uint64_t from = begin + part * part_size;
      // 10485760 bytes in 3 parts make two of 3495252 bytes and a last one of 3495256.
      const std::uint64_t to = part + 1 == outcomes.size() ? end : from + part_size;
      workers.emplace_back([&, part, from, to] {
        outcomes[part] = crc_of_part(image, files, kind, from, to, path);
      });
    }
    // The calling thread takes the first part itself, so one thread fewer than there are parts is
    // started.
    outcomes[0] = crc_of_part(image, files, kind, begin, begin + part_size, path);
  }
  // Looks in address order, so the failure in the lowest part is reported, whichever thread failed
  // first.
  for (const PartOutcome& outcome : outcomes) {
    if (outcome.failure) return *outcome.failure;
  }
  crc::Accumulator joined = *outcomes[0].crc;
  for (std::size_t part = 1; part < outcomes.size(); ++part) joined.append(*outcomes[part].crc);
  return joined;
}

// Settles every question of layout before reading any data: the order of the range, whole words,
// gaps, then what the CRC's bytes would cover. Only then is the CRC computed and its bytes added
// to the image, which the caller gets back in the result.
std::variant<CrcPlaced, CrcRefusal, ReadFailure> place_crc(
    Image image, const CrcRequest& request, std::span<const PlacedCrc> earlier,
    std::span<RandomAccess* const> files, unsigned threads, crc::Path path) {
  using Reason = CrcRefusal::Reason;
  PlacedCrc placed = resolve(image, request);
  // Must come first: the size taken below would wrap around if the range began behind its end.
  if (placed.begin > placed.end) {
    return CrcRefusal{request.begin ? Reason::begins_behind_data : Reason::image_above_address,
                      placed.begin};
  }
  if (crc::reads_words(request.kind) && (placed.end - placed.begin) % 4 != 0) {
    return CrcRefusal{Reason::not_whole_words, placed.end - placed.begin};
  }
  if (const std::optional<std::uint64_t> gap = first_gap(image, placed.begin, placed.end)) {
    return CrcRefusal{Reason::gap, *gap};
  }
  const std::uint64_t bytes_end = placed.bytes_end();
  if (overlap(placed.address, bytes_end, placed.begin, placed.end)) {
    // The larger of two overlapping ranges' starts is the first address they share: bytes [0x100,
    // 0x104) and a range from 0x102 meet at 0x102.
    return CrcRefusal{Reason::in_own_range, std::max(placed.address, placed.begin)};
  }
  // The first address at fault among the earlier CRCs and the file data.
  std::optional<CrcRefusal> refusal;
  // Only a strictly lower address replaces the refusal held, so at equal addresses the one
  // considered first stays: earlier CRCs come before file data.
  const auto consider = [&](CrcRefusal candidate) {
    if (!refusal || candidate.address < refusal->address) refusal = candidate;
  };
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    const PlacedCrc& crc = earlier[i];
    if (overlap(placed.address, bytes_end, crc.address, crc.bytes_end())) {
      consider({Reason::over_crc, std::max(placed.address, crc.address), 0, i});
    } else if (overlap(placed.address, bytes_end, crc.begin, crc.end)) {
      // Bytes written here would change data the earlier CRC was computed over, and its value
      // would no longer match.
      consider({Reason::in_earlier_range, std::max(placed.address, crc.begin), 0, i});
    }
  }
  for (const Piece& piece : image.pieces) {
    const auto* file = std::get_if<FromFile>(&piece.source);
    if (file && overlap(placed.address, bytes_end, piece.address, piece.end())) {
      consider({Reason::over_file_data, std::max(placed.address, piece.address), file->file});
      // With the pieces in address order, the first overlap is the lowest one.
      break;
    }
  }
  if (refusal) return *refusal;

  std::variant<crc::Accumulator, ReadFailure> computed = crc_of_range(
      image, files, request.kind, placed.begin, placed.end, path, threads);
  if (const auto* failed = std::get_if<ReadFailure>(&computed)) return *failed;
  const crc::Accumulator& accumulator = std::get<crc::Accumulator>(computed);
  placed.value = accumulator.value();
  const crc::Bytes bytes = accumulator.bytes();
  // The image is moved from here on; later steps use the one in the result.
  std::variant<Image, Overlap> with_crc = place_literal(
      std::move(image), placed.address, std::vector<std::uint8_t>(bytes.view().begin(),
                                                                  bytes.view().end()));
  if (const auto* over = std::get_if<Overlap>(&with_crc)) {
    return CrcRefusal{Reason::over_file_data, over->address, over->first_file};
  }
  return CrcPlaced{std::move(std::get<Image>(with_crc)), placed};
}

}  // namespace kestrin::image
