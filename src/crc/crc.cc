// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "crc/crc.h"

#include <algorithm>

#include "crc/engines.h"

namespace kestrin::crc {

namespace detail {

namespace {

// Computes CRCs of several kinds, each described by a row in one table of models that names its
// polynomial engine, start value, final XOR and byte order. An Accumulator keeps the raw register
// and passes each block through run, which picks the table-driven loops or the CPU's instructions.
// Kinds that read words hold back up to three bytes between blocks until a word is full. The final
// XOR is applied on reading the value, so blocks can still be added afterwards, and two
// accumulators can be joined.
std::uint32_t load_little_endian(const unsigned char* data) {
  return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
         std::uint32_t{data[3]} << 24;
}

// Puts the first byte in the top bits, where a register that is not reflected takes in its next
// byte.
std::uint32_t load_big_endian(const unsigned char* data) {
  return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
         std::uint32_t{data[2]} << 8 | std::uint32_t{data[3]};
}

// Eight bytes a round, each through its own table.
std::uint32_t update_reflected(const SliceTables& table, std::uint32_t crc_register,
                               const unsigned char* data, std::size_t size) {
  for (; size >= 8; data += 8, size -= 8) {
    // The register meets the first four bytes alone. The first byte of the round has seven more
    // behind it and so goes through table 7, the last has none and goes through table 0.
    const std::uint32_t low = crc_register ^ load_little_endian(data);
    const std::uint32_t high = load_little_endian(data + 4);
    crc_register = table[7][low & 0xFF] ^ table[6][(low >> 8) & 0xFF] ^
                   table[5][(low >> 16) & 0xFF] ^ table[4][low >> 24] ^ table[3][high & 0xFF] ^
                   table[2][(high >> 8) & 0xFF] ^ table[1][(high >> 16) & 0xFF] ^
                   table[0][high >> 24];
  }
  // The up to seven bytes left over, one at a time through table 0.
  for (; size != 0; ++data, --size) {
    crc_register = (crc_register >> 8) ^ table[0][(crc_register ^ *data) & 0xFF];
  }
  return crc_register;
}

// The register in the top bits of 32. Word-wise, each little-endian word
// enters most significant byte first, which is the big-endian reading of
// its bytes in reverse: the same rounds over little-endian loads.
template <Order order>
std::uint32_t update_aligned(const SliceTables& table, std::uint32_t aligned,
                             const unsigned char* data, std::size_t size) {
  // The order is a template parameter, so the choice is fixed for each instance and costs nothing
  // per round.
  const auto load = [](const unsigned char* at) {
    return order == Order::words ? load_little_endian(at) : load_big_endian(at);
  };
  for (; size >= 8; data += 8, size -= 8) {
    const std::uint32_t first = aligned ^ load(data);
    const std::uint32_t second = load(data + 4);
    aligned = table[7][first >> 24] ^ table[6][(first >> 16) & 0xFF] ^
              table[5][(first >> 8) & 0xFF] ^ table[4][first & 0xFF] ^ table[3][second >> 24] ^
              table[2][(second >> 16) & 0xFF] ^ table[1][(second >> 8) & 0xFF] ^
              table[0][second & 0xFF];
  }
  // Here the size must be a multiple of 4, since one to three bytes left over would not be read;
  // Accumulator::update sees to that. Twelve bytes take one round of eight and one of four.
  if constexpr (order == Order::words) {
    for (; size >= 4; data += 4, size -= 4) {
      const std::uint32_t word = aligned ^ load_little_endian(data);
      aligned = table[3][word >> 24] ^ table[2][(word >> 16) & 0xFF] ^
                table[1][(word >> 8) & 0xFF] ^ table[0][word & 0xFF];
    }
  } else {
    for (; size != 0; ++data, --size) {
      // The top byte of the register, XORed with the data byte, picks the table entry, while the
      // shift drops that same byte.
      aligned = (aligned << 8) ^ table[0][(aligned >> 24) ^ *data];
    }
  }
  return aligned;
}

}  // namespace

std::uint32_t update_portable(const Engine& engine, std::uint32_t crc_register,
                              const unsigned char* data, std::size_t size, Order order) {
  if (engine.family.reflected) return update_reflected(engine.tables, crc_register, data, size);
  // Moves a narrow register to the top of 32 bits and back again, so one loop serves both widths:
  // with 16 bits, 0x1234 runs as 0x12340000; with 32 bits the shift is 0. The reflected branch
  // above does not look at the order, so a reflected family must not be paired with words.
  const int shift = 32 - engine.family.width;
  const std::uint32_t aligned = crc_register << shift;
  return (order == Order::words ? update_aligned<Order::words>(engine.tables, aligned, data, size)
                                : update_aligned<Order::bytes>(engine.tables, aligned, data, size)) >>
         shift;
}

}  // namespace detail

namespace {

using detail::Engine;
using detail::Order;

// Built at compile time and shared by the kinds with the same polynomial and bit order. The
// address of this engine also serves as its identity: has_accelerated_path compares against it.
constexpr Engine iso_hdlc = detail::make_engine({32, 0x04C11DB7, true});
constexpr Engine mpeg2 = detail::make_engine({32, 0x04C11DB7, false});
constexpr Engine ccitt16 = detail::make_engine({16, 0x1021, false});
constexpr Engine arc16 = detail::make_engine({16, 0x8005, true});

// One kind: its name, polynomial family, initial register, final XOR, how
// it reads the data and the byte order of its value.
struct Model {
  std::string_view name;
  // Not owned; points to one of the constants above.
  const Engine* engine;
  std::uint32_t initial;
  std::uint32_t final_xor;
  Order order;
  // Matters to bytes() alone; the number that value() gives is the same for both orders.
  bool big_endian;
};

// The enumerator is the index, without a range check, so the rows must stand in the order of Kind.
// A missing row would still compile and leave an entry with a null engine.
const Model& model_of(Kind kind) {
  static constexpr std::array<Model, all_kinds.size()> models = {{
      {"crc32-le", &iso_hdlc, 0xFFFFFFFF, 0xFFFFFFFF, Order::bytes, false},
      {"crc32-be", &iso_hdlc, 0xFFFFFFFF, 0xFFFFFFFF, Order::bytes, true},
      {"crc32-mpeg2-le", &mpeg2, 0xFFFFFFFF, 0, Order::bytes, false},
      {"crc32-mpeg2-be", &mpeg2, 0xFFFFFFFF, 0, Order::bytes, true},
      {"stm32-le", &mpeg2, 0xFFFFFFFF, 0, Order::words, false},
      {"stm32-be", &mpeg2, 0xFFFFFFFF, 0, Order::words, true},
      {"crc16-xmodem-le", &ccitt16, 0, 0, Order::bytes, false},
      {"crc16-xmodem-be", &ccitt16, 0, 0, Order::bytes, true},
      {"crc16-ibm3740-le", &ccitt16, 0xFFFF, 0, Order::bytes, false},
      {"crc16-ibm3740-be", &ccitt16, 0xFFFF, 0, Order::bytes, true},
      {"crc16-arc-le", &arc16, 0, 0, Order::bytes, false},
      {"crc16-arc-be", &arc16, 0, 0, Order::bytes, true},
  }};
  return models[static_cast<std::size_t>(kind)];
}

// The register after `size` more zero bytes.
std::uint32_t after_zero_bytes(const detail::Family& family, std::uint32_t crc_register,
                               std::uint64_t size) {
  // A zero byte multiplies the register by x^8 modulo the polynomial, so `size` of them multiply
  // it by x^(8 * size). This avoids running over the zeros themselves.
  const std::uint32_t shift = family.x_to_the(size * 8);
  if (!family.reflected) return family.multiply(crc_register, shift);
  // A reflected register holds its coefficients in reverse, so it is turned round for the
  // multiplication and back afterwards. In 16 bits, 0x0001 becomes 0x8000.
  const auto reflect = [&](std::uint32_t value) {
    return static_cast<std::uint32_t>(detail::reverse_bits(value, family.width));
  };
  return reflect(family.multiply(reflect(crc_register), shift));
}

// Folding comes first because it takes any engine. The CRC-32 instructions are given no engine, so
// `accelerated` may be true without folding only for iso_hdlc, as has_accelerated_path ensures.
std::uint32_t run(const Model& model, bool accelerated, std::uint32_t crc_register,
                  const unsigned char* data, std::size_t size) {
  if (accelerated) {
    if (detail::has_carryless_folding()) {
      return detail::update_folding(*model.engine, crc_register, data, size, model.order);
    }
    return detail::update_crc32_instructions(crc_register, data, size);
  }
  return detail::update_portable(*model.engine, crc_register, data, size, model.order);
}

}  // namespace

std::string_view name_of(Kind kind) { return model_of(kind).name; }

// The name must match exactly, case included; an unknown one gives nullopt.
std::optional<Kind> kind_named(std::string_view name) {
  for (Kind kind : all_kinds) {
    if (model_of(kind).name == name) return kind;
  }
  return std::nullopt;
}

std::size_t value_size(Kind kind) {
  return static_cast<std::size_t>(model_of(kind).engine->family.width / 8);
}

bool reads_words(Kind kind) { return model_of(kind).order == Order::words; }

bool has_accelerated_path(Kind kind) {
  if (detail::has_carryless_folding()) return true;
  return model_of(kind).engine == &iso_hdlc && detail::has_crc32_instructions();
}

Accumulator::Accumulator(Kind kind) : Accumulator(kind, Path::accelerated) {}

// A request for the accelerated path falls back to the portable one where this CPU has none for
// the kind, so callers need not ask first.
Accumulator::Accumulator(Kind kind, Path path)
    : kind_(kind),
      accelerated_(path == Path::accelerated && has_accelerated_path(kind)),
      register_(model_of(kind).initial) {}

void Accumulator::update(std::span<const unsigned char> block) {
  const Model& model = model_of(kind_);
  const unsigned char* data = block.data();
  std::size_t size = block.size();
  // Counts the bytes held back as well; append relies on this to work out how many have entered
  // the register.
  size_ += size;
  if (model.order == Order::words) {
    // Completes the word begun by an earlier block. With blocks of 3 and then 6 bytes, the second
    // gives one byte to finish the first word, runs four more and holds back the last.
    if (pending_size_ != 0) {
      std::array<unsigned char, 4> word{};
      std::copy_n(pending_.begin(), pending_size_, word.begin());
      const std::size_t taken = std::min(size, 4 - pending_size_);
      std::copy_n(data, taken, word.begin() + static_cast<std::ptrdiff_t>(pending_size_));
      data += taken;
      size -= taken;
      pending_size_ += taken;
      // Still short of a word: the block is used up, and the register must stay untouched.
      if (pending_size_ < 4) {
        std::copy_n(word.begin(), pending_size_, pending_.begin());
        return;
      }
      register_ = run(model, false, register_, word.data(), 4);
      pending_size_ = 0;
    }
    // The rest of the block is cut to whole words, and its last one to three bytes wait for the
    // next call.
    pending_size_ = size % 4;
    size -= pending_size_;
    std::copy_n(data + size, pending_size_, pending_.begin());
  }
  register_ = run(model, accelerated_, register_, data, size);
}

// The register of both runs from the same start: this one's run on over
// as many zero bytes as `later` holds, then `later`'s without its start.
void Accumulator::append(const Accumulator& later) {
  // Both must be of the same kind. For kinds that read words, this one must also end on a whole
  // word, since its pending bytes are replaced by those of `later`.
  const Model& model = model_of(kind_);
  // A count of bytes, not words: those that have entered the register of `later`, without the ones
  // it still holds back.
  const std::uint64_t later_words = later.size_ - later.pending_size_;
  // Works because a CRC register is linear under XOR. `later` already contains the effect of the
  // initial value, so that value is taken out of this register before it is moved on; otherwise it
  // would count twice.
  register_ = after_zero_bytes(model.engine->family, register_ ^ model.initial, later_words) ^
              later.register_;
  size_ += later.size_;
  pending_ = later.pending_;
  pending_size_ = later.pending_size_;
}

// Bytes still pending are not part of the value: a word kind fed 6 bytes gives the CRC of the
// first 4.
std::uint32_t Accumulator::value() const { return register_ ^ model_of(kind_).final_xor; }

Bytes Accumulator::bytes() const {
  const Model& model = model_of(kind_);
  Bytes bytes;
  bytes.size = value_size(kind_);
  const std::uint32_t crc = value();
  for (std::size_t i = 0; i < bytes.size; ++i) {
    // For a 16-bit value of 0x1234, big-endian shifts by 8 and then 0 and gives 12 34;
    // little-endian shifts by 0 and then 8 and gives 34 12.
    const std::size_t shift = 8 * (model.big_endian ? bytes.size - 1 - i : i);
    bytes.data[i] = static_cast<unsigned char>(crc >> shift);
  }
  return bytes;
}

std::uint32_t compute(Kind kind, std::span<const unsigned char> data, Path path) {
  Accumulator accumulator(kind, path);
  accumulator.update(data);
  return accumulator.value();
}

}  // namespace kestrin::crc
