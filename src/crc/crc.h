// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The CRCs that bootloaders check, computed over blocks of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrin::crc {

// Each named after its entry in the usual catalogue of CRC parameters, with
// the byte order in which the value is stored.
enum class Kind {
  crc32_le,          // CRC-32/ISO-HDLC (zlib's)
  crc32_be,
  crc32_mpeg2_le,    // CRC-32/MPEG-2
  crc32_mpeg2_be,
  stm32_le,          // the STM32 CRC unit at reset: CRC-32/MPEG-2 over
  stm32_be,          // little-endian 32-bit words
  crc16_xmodem_le,   // CRC-16/XMODEM
  crc16_xmodem_be,
  crc16_ibm3740_le,  // CRC-16/IBM-3740 ("CCITT-FALSE")
  crc16_ibm3740_be,
  crc16_arc_le,      // CRC-16/ARC
  crc16_arc_be,
};

inline constexpr std::array all_kinds = {
    Kind::crc32_le,         Kind::crc32_be,         Kind::crc32_mpeg2_le,
    Kind::crc32_mpeg2_be,   Kind::stm32_le,         Kind::stm32_be,
    Kind::crc16_xmodem_le,  Kind::crc16_xmodem_be,  Kind::crc16_ibm3740_le,
    Kind::crc16_ibm3740_be, Kind::crc16_arc_le,     Kind::crc16_arc_be,
};

// The kind's name as the command line spells it ("crc32-le"), and back;
// nothing for a name that is none of them.
std::string_view name_of(Kind kind);
std::optional<Kind> kind_named(std::string_view name);

// How many bytes the value takes: 4 or 2.
std::size_t value_size(Kind kind);

// Whether the data is read in 32-bit words, so that it must be a whole
// number of them (the stm32 kinds).
bool reads_words(Kind kind);

// How the bytes are run through the CRC: the table-driven loop every machine
// has, or the CPU's own instructions (carry-less multiplication, CRC
// instructions) where it has them for the kind.
enum class Path { portable, accelerated };

// Whether this CPU has the accelerated path for `kind`.
bool has_accelerated_path(Kind kind);

// The value in the kind's byte order.
struct Bytes {
  std::array<unsigned char, 4> data{};
  std::size_t size = 0;
  std::span<const unsigned char> view() const { return {data.data(), size}; }
};

// The CRC of a run of bytes given block by block.
class Accumulator {
 public:
  // On the fastest path this CPU has for `kind`.
  explicit Accumulator(Kind kind);
  // On the path given; the accelerated one where this CPU has it, else the
  // portable one (has_accelerated_path tells).
  Accumulator(Kind kind, Path path);

  void update(std::span<const unsigned char> block);
  void update(const unsigned char* data, std::size_t size) { update({data, size}); }

  // The CRC of this one's bytes followed by `later`'s, where `later` is of
  // the same kind and began where this one's bytes end; for the word-wise
  // kinds this one's bytes must be whole words. Lets parts of a range be
  // run apart (on several threads) and joined.
  void append(const Accumulator& later);

  // How many bytes have been given.
  std::uint64_t size() const { return size_; }
  // Whether they make whole 32-bit words (always, but for the word-wise kinds).
  bool whole_words() const { return pending_size_ == 0; }

  // The CRC of the bytes given; for the word-wise kinds, of the whole words
  // among them.
  std::uint32_t value() const;
  // value() in the kind's byte order and size.
  Bytes bytes() const;

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
  bool accelerated_;
  std::uint32_t register_;
  std::uint64_t size_ = 0;
  // The start of a word not yet complete (word-wise kinds).
  std::array<unsigned char, 3> pending_{};
  std::size_t pending_size_ = 0;
};

// The CRC of `data` as one block.
std::uint32_t compute(Kind kind, std::span<const unsigned char> data, Path path);

}  // namespace kestrin::crc
