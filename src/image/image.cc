// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "image/image.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace kestrin::image {

namespace {

// The part [begin, end) of `piece`, which must lie within it.
Piece part_of(const Piece& piece, std::uint64_t begin, std::uint64_t end) {
  // For a piece at 100 that is 50 long, the part [120, 130) skips 20 bytes: a file source moves
  // its offset on by 20, and a literal keeps its bytes 20 to 29. A fill source needs no change, as
  // all its bytes are equal.
  Piece part{begin, end - begin, piece.source};
  const std::uint64_t skip = begin - piece.address;
  if (auto* file = std::get_if<FromFile>(&part.source)) {
    file->offset += skip;
  } else if (auto* literal = std::get_if<Literal>(&part.source)) {
    const auto from = literal->bytes.begin() + static_cast<std::ptrdiff_t>(skip);
    literal->bytes = std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(end - begin));
  }
  return part;
}

// The first piece that ends after `address`.
std::vector<Piece>::const_iterator first_ending_after(const std::vector<Piece>& pieces,
                                                      std::uint64_t address) {
  // The binary search is valid because sorted pieces that never overlap also have ascending ends.
  // Ends are exclusive, so a piece that ends exactly at `address` is passed over.
  return std::upper_bound(pieces.begin(), pieces.end(), address,
                          [](std::uint64_t at, const Piece& piece) { return at < piece.end(); });
}

// The pieces of `image`, with `added` (which overlap none of them and each
// other) put in their places.
Image merged(Image image, std::vector<Piece> added) {
  if (added.empty()) return image;
  std::vector<Piece> pieces;
  pieces.reserve(image.pieces.size() + added.size());
  // Both inputs must already be in address order, or the result would break the order that the
  // searches rely on.
  std::merge(std::make_move_iterator(image.pieces.begin()),
             std::make_move_iterator(image.pieces.end()), std::make_move_iterator(added.begin()),
             std::make_move_iterator(added.end()), std::back_inserter(pieces),
             [](const Piece& a, const Piece& b) { return a.address < b.address; });
  return Image{std::move(pieces)};
}

// Fill pieces for the addresses of [begin, end) that hold no data.
std::vector<Piece> gaps_filled(const Image& image, std::uint64_t begin, std::uint64_t end,
                               std::uint8_t fill) {
  std::vector<Piece> added;
  std::uint64_t at = begin;
  // With pieces [10, 20) and [30, 40), the range [15, 50) gives fills at [20, 30) and [40, 50).
  for (auto piece = first_ending_after(image.pieces, begin);
       at < end && piece != image.pieces.end() && piece->address < end; ++piece) {
    if (piece->address > at) added.push_back({at, piece->address - at, Fill{fill}});
    // The first piece may start before `begin`, so `at` moves to the end of the data and never
    // back.
    at = std::max(at, piece->end());
  }
  if (at < end) added.push_back({at, end - at, Fill{fill}});
  return added;
}

}  // namespace

std::uint64_t Image::size() const {
  return std::accumulate(pieces.begin(), pieces.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const Piece& piece) { return sum + piece.length; });
}

std::vector<Run> Image::runs() const {
  std::vector<Run> found;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Pieces touch when one starts exactly where the last run ends; any gap starts a new run.
    if (!found.empty() && found.back().end == pieces[i].address) {
      found.back().end = pieces[i].end();
      found.back().last_piece = i + 1;
    } else {
      found.push_back({pieces[i].address, pieces[i].end(), i, i + 1});
    }
  }
  return found;
}

std::optional<Piece> Image::single_file_piece() const {
  if (pieces.size() != 1 || !std::holds_alternative<FromFile>(pieces.front().source)) {
    return std::nullopt;
  }
  return pieces.front();
}

std::variant<Image, Overlap> place_extents(std::span<const Extent> extents) {
  std::vector<Extent> sorted;
  for (const Extent& extent : extents) {
    // An empty extent would break the rule that no piece has length 0, and could be reported as an
    // overlap although it claims no address.
    if (extent.length) sorted.push_back(extent);
  }
  // Stable, so that of two extents with the same address the one given first is named first in an
  // Overlap.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Extent& a, const Extent& b) { return a.address < b.address; });
  Image image;
  image.pieces.reserve(sorted.size());
  // The extent that reaches furthest of those placed: the first to be met
  // by one that starts inside an earlier one.
  std::uint64_t reach = 0;
  std::size_t reaching_file = 0;
  for (const Extent& extent : sorted) {
    // Starts ascend, so the first extent to start below `reach` does so at the lowest shared
    // address: [0, 16) and [8, 24) give 8. One that starts exactly at `reach` only touches and is
    // accepted.
    if (!image.pieces.empty() && extent.address < reach) {
      return Overlap{reaching_file, extent.file, extent.address};
    }
    image.pieces.push_back({extent.address, extent.length, FromFile{extent.file, extent.offset}});
    reach = extent.address + extent.length;
    reaching_file = extent.file;
  }
  return image;
}

Image pad(Image image, std::uint32_t multiple, std::uint8_t fill) {
  // A multiple of 0 would divide by zero below, and an empty image has no first run.
  if (!multiple || image.empty()) return image;
  std::vector<Piece> added;
  const std::vector<Run> runs = image.runs();
  // Each run's padded range; those that meet are filled as one range, so
  // that padding never lands on another run's data.
  std::uint64_t begin = runs.front().begin / multiple * multiple;
  // With a multiple of 16, the run [21, 40) is padded to [16, 48); ends already on a multiple stay
  // put.
  std::uint64_t end = (runs.front().end + multiple - 1) / multiple * multiple;
  const auto fill_range_so_far = [&] {
    // Captures by reference, so each call uses the current `begin` and `end`. It reads `image`,
    // which must therefore not be moved from until the last call.
    std::vector<Piece> gaps = gaps_filled(image, begin, end, fill);
    added.insert(added.end(), gaps.begin(), gaps.end());
  };
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const std::uint64_t run_begin = runs[i].begin / multiple * multiple;
    const std::uint64_t run_end = (runs[i].end + multiple - 1) / multiple * multiple;
    // With a multiple of 8, the runs [2, 6) and [10, 14) become [0, 8) and [8, 16), which join, so
    // the gap between them is one fill piece, [6, 10). Ranges that overlap must join, or the same
    // gap would be filled twice.
    if (run_begin <= end) {
      end = std::max(end, run_end);
      continue;
    }
    fill_range_so_far();
    begin = run_begin;
    end = run_end;
  }
  // The loop fills a range only when a later one starts apart from it, so the last is still open
  // here.
  fill_range_so_far();
  return merged(std::move(image), std::move(added));
}

Image fill_range(Image image, std::uint64_t begin, std::uint64_t end, std::uint8_t fill) {
  if (begin >= end) return image;
  std::vector<Piece> added = gaps_filled(image, begin, end, fill);
  return merged(std::move(image), std::move(added));
}

std::variant<Image, Overlap> place_literal(Image image, std::uint64_t address,
                                           std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return image;
  // Taken before `bytes` is moved into its piece, after which its size could no longer be relied
  // on.
  const std::uint64_t end = address + bytes.size();
  std::vector<Piece> pieces;
  // Room for the literal itself and for one more piece where it splits a fill in two.
  pieces.reserve(image.pieces.size() + 2);
  bool placed = false;
  // Adds the literal once, at the first point where address order allows it; later calls do
  // nothing.
  const auto place = [&] {
    if (!placed) pieces.push_back({address, end - address, Literal{std::move(bytes)}});
    placed = true;
  };
  for (Piece& piece : image.pieces) {
    if (piece.end() <= address || piece.address >= end) {
      if (piece.address >= end) place();
      pieces.push_back(std::move(piece));
      continue;
    }
    if (const auto* file = std::get_if<FromFile>(&piece.source)) {
      // No second input is involved, so the file's number stands in both places.
      return Overlap{file->file, file->file, std::max(address, piece.address)};
    }
    // Four bytes at 40 over a fill [0, 100) leave [0, 40), the literal [40, 44) and [44, 100),
    // pushed in that order. An earlier literal is cut the same way.
    if (piece.address < address) pieces.push_back(part_of(piece, piece.address, address));
    place();
    if (piece.end() > end) pieces.push_back(part_of(piece, end, piece.end()));
  }
  // Still to be placed when the image is empty or all its pieces end at or before `address`.
  place();
  return Image{std::move(pieces)};
}

Image crop(Image image, std::uint64_t begin, std::uint64_t end) {
  std::vector<Piece> pieces;
  for (const Piece& piece : image.pieces) {
    const std::uint64_t from = std::max(begin, piece.address);
    const std::uint64_t to = std::min(end, piece.end());
    // Also drops everything when the range is empty or reversed.
    if (from >= to) continue;
    pieces.push_back(from == piece.address && to == piece.end() ? piece
                                                                : part_of(piece, from, to));
  }
  return Image{std::move(pieces)};
}

std::optional<ReadFailure> read_bytes(const Image& image, std::span<RandomAccess* const> files,
                                      std::uint64_t address, std::span<std::uint8_t> into,
                                      std::uint8_t gap_byte) {
  std::uint64_t at = address;
  const std::uint64_t end = address + into.size();
  std::uint8_t* out = into.data();
  // Reading 8 bytes from 12 with one piece [10, 14) takes 2 bytes from the piece, then writes 6
  // gap bytes.
  for (auto piece = first_ending_after(image.pieces, address); at < end; ++piece) {
    // Past the last piece the gap runs to `end`, so the check below leaves the loop before `piece`
    // is dereferenced or advanced.
    const std::uint64_t next = piece == image.pieces.end() ? end : std::min(end, piece->address);
    if (next > at) {
      std::memset(out, gap_byte, static_cast<std::size_t>(next - at));
      out += next - at;
      at = next;
    }
    if (at >= end) break;
    const std::uint64_t to = std::min(end, piece->end());
    const std::size_t size = static_cast<std::size_t>(to - at);
    // Not 0 only where the read starts inside a piece.
    const std::uint64_t skip = at - piece->address;
    if (const auto* file = std::get_if<FromFile>(&piece->source)) {
      // `files` needs an entry for each file number met in the range. On failure, the part of
      // `into` before this piece is already written.
      if (!files[file->file]->read_at(file->offset + skip, {out, size})) {
        return ReadFailure{file->file};
      }
    } else if (const auto* fill = std::get_if<Fill>(&piece->source)) {
      std::memset(out, fill->byte, size);
    } else {
      const auto& bytes = std::get<Literal>(piece->source).bytes;
      std::memcpy(out, bytes.data() + skip, size);
    }
    out += size;
    at = to;
  }
  return std::nullopt;
}

}  // namespace kestrin::image
