// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The image: what the records hold, as pieces of data at addresses. Each
// piece is read from a range of one of the run's input files, or made of
// one fill byte, or of literal bytes (a CRC); the pieces stand in address
// order and never overlap. Pieces that touch form a run: the records follow
// each other across them, and a record never spans the gap between runs.
//
// It is built once from the command line, step by step, each step a pure
// function from one image to the next:
//
//   place_extents   the inputs' file extents; two that share an address are
//                   refused (Overlap)
//   pad             --pad: each run extended with fill bytes at both ends
//                   to multiples of the padding; runs that meet join
//   fill_range      --fill-range: every address of the range without data
//                   gets the fill byte (repeatable)
//   place_literal   literal bytes (a CRC) put over fill bytes or a gap;
//                   refused over file data
//   crop            --crop: only what lies inside the range stays (last)
//
// Addresses are 64-bit so that a range may end at 100000000; whether the
// data fits the record family is for the writer to tell (highest_address).
// Nothing here reads a file but read_bytes, through image::RandomAccess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "image/random_access.h"

namespace kestrin::image {

// `length` bytes of input file number `file` (the run's numbering: its
// place among the inputs) from `offset`.
struct FromFile {
  std::size_t file;
  std::uint64_t offset;
  bool operator==(const FromFile&) const = default;
};
// Every byte is `byte`.
struct Fill {
  std::uint8_t byte;
  bool operator==(const Fill&) const = default;
};
// The bytes themselves; as many as the piece is long.
struct Literal {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Literal&) const = default;
};

struct Piece {
  std::uint64_t address;
  std::uint64_t length;  // never 0
  std::variant<FromFile, Fill, Literal> source;

  std::uint64_t end() const { return address + length; }
  bool operator==(const Piece&) const = default;
};

// One range of addresses [begin, end) that holds data without a gap.
struct Run {
  std::uint64_t begin;
  std::uint64_t end;
  std::size_t first_piece;  // its pieces: [first_piece, last_piece)
  std::size_t last_piece;
  bool operator==(const Run&) const = default;
};

struct Image {
  // In address order, none empty, none overlapping another.
  std::vector<Piece> pieces;

  bool empty() const { return pieces.empty(); }
  // Data bytes in all.
  std::uint64_t size() const;
  // The address behind the last byte, 0 for an empty image.
  std::uint64_t end() const { return pieces.empty() ? 0 : pieces.back().end(); }
  // The maximal sequences of touching pieces, in address order.
  std::vector<Run> runs() const;
  // The one file range that the whole image is, where it is one (one piece
  // read from a file): the fast paths convert such an image as a raw input.
  std::optional<Piece> single_file_piece() const;

  bool operator==(const Image&) const = default;
};

// `length` bytes of input file `file` from `offset`, loaded at `address`.
struct Extent {
  std::size_t file;
  std::uint64_t address;
  std::uint64_t offset;
  std::uint64_t length;
};

// Two inputs that claim the same address: the lowest such address, and the
// files (by number) that claim it, the one placed first in address order
// first.
struct Overlap {
  std::size_t first_file;
  std::size_t second_file;
  std::uint64_t address;
  bool operator==(const Overlap&) const = default;
};

// The image of the extents (empty ones give nothing), or the lowest address
// two of them share, also where their bytes would be equal.
std::variant<Image, Overlap> place_extents(std::span<const Extent> extents);

// Each run extended with `fill` at both ends to addresses that are
// multiples of `multiple` (a power of two, 0 for none); an image of one piece
// keeps the bytes srec::padded_start and srec::padded_size give.
Image pad(Image image, std::uint32_t multiple, std::uint8_t fill);

// Every address in [begin, end) that holds no data gets `fill`.
Image fill_range(Image image, std::uint64_t begin, std::uint64_t end, std::uint8_t fill);

// The bytes put at `address`, over fill bytes or a gap; nothing where they
// would cover data of a file (the file's number comes back as the refusal).
std::variant<Image, Overlap> place_literal(Image image, std::uint64_t address,
                                           std::vector<std::uint8_t> bytes);

// Only the data inside [begin, end): pieces cut at both ends, the rest gone.
Image crop(Image image, std::uint64_t begin, std::uint64_t end);

// A failed read of input file `file`.
struct ReadFailure {
  std::size_t file;
};

// Fills `into` with the image's bytes from `address` on, reading file pieces
// through `files` (indexed by file number); addresses without data get
// `gap_byte`. The failing file's number when a read fails.
std::optional<ReadFailure> read_bytes(const Image& image, std::span<RandomAccess* const> files,
                                      std::uint64_t address, std::span<std::uint8_t> into,
                                      std::uint8_t gap_byte = 0xFF);

}  // namespace kestrin::image
