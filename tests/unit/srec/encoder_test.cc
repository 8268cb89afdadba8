// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "srec/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::srec {
namespace {

// A record format and the address of the first data byte.
struct FormatAt {
  RecordFormat format;
  std::uint32_t start_address = 0;
};

FormatAt settings_for(int address_bytes, int record_length, std::uint32_t start) {
  FormatAt settings;
  settings.format.address_bytes = static_cast<std::int16_t>(address_bytes);
  settings.format.record_length = static_cast<std::int16_t>(record_length);
  settings.start_address = start;
  return settings;
}

struct Encoded {
  std::string text;
  DataEncoding result;
  std::uint32_t address_after;
};

Encoded encode(const FormatAt& settings, std::string_view bytes) {
  std::vector<char> text(text_capacity(bytes.size(), settings.format.record_length) + 1);
  std::uint32_t address = settings.start_address;
  const DataEncoding result = encode_data_records(
      settings.format, address, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
      text.data());
  return {std::string(text.data(), result.text_size), result, address};
}

TEST(EncodeDataRecordsTest, SplitsIntoRecordsOfTheChosenLength) {
  const Encoded encoded = encode(settings_for(2, 8, 0x1000), "abcdefghij");
  EXPECT_EQ(encoded.text, "S10B10006162636465666768C0\nS1051008696A0F\n");
  EXPECT_EQ(encoded.result.bytes_used, 10u);
  EXPECT_FALSE(encoded.result.address_overflow);
  EXPECT_EQ(encoded.address_after, 0x100Au);
}

TEST(EncodeDataRecordsTest, ExactMultipleGivesOnlyFullRecords) {
  const Encoded encoded = encode(settings_for(2, 8, 0), std::string(16, 'x'));
  EXPECT_EQ(encoded.text.size(), 2u * (2 + 2 + 4 + 16 + 2 + 1));
}

TEST(EncodeDataRecordsTest, EmptyInputGivesNoRecord) {
  const Encoded encoded = encode(settings_for(2, 16, 0), "");
  EXPECT_EQ(encoded.text, "");
  EXPECT_EQ(encoded.result.bytes_used, 0u);
}

// A record that would put a byte above the family's highest address is not
// written; the records in front of it are.
TEST(EncodeDataRecordsTest, StopsInFrontOfAddressOverflow) {
  struct Case {
    int address_bytes;
    std::uint32_t start;
    std::size_t size;
    std::size_t used;
    bool overflow;
  };
  for (const Case c : {Case{2, 0xFFF0, 16, 16, false}, Case{2, 0xFFF0, 17, 16, true},
                       Case{2, 0xFFF8, 16, 0, true}, Case{2, 0xFFFF, 1, 1, false},
                       Case{3, 0xFFFFF0, 16, 16, false}, Case{3, 0xFFFFF0, 32, 16, true},
                       Case{4, 0xFFFFFFF0, 16, 16, false}, Case{4, 0xFFFFFFF0, 32, 16, true}}) {
    const Encoded encoded =
        encode(settings_for(c.address_bytes, 16, c.start), std::string(c.size, 'z'));
    EXPECT_EQ(encoded.result.bytes_used, c.used) << c.address_bytes << " " << c.start;
    EXPECT_EQ(encoded.result.address_overflow, c.overflow) << c.address_bytes << " " << c.start;
  }
}

// S3 stops at FFFFFFFF like the others at their tops: no address wraps to 0.
TEST(EncodeDataRecordsTest, S3StopsAtFFFFFFFF) {
  const Encoded encoded = encode(settings_for(4, 8, 0xFFFFFFF8), std::string(16, '\0'));
  EXPECT_EQ(encoded.text, "S30DFFFFFFF80000000000000000FD\n");
  EXPECT_TRUE(encoded.result.address_overflow);
  EXPECT_EQ(encoded.result.bytes_used, 8u);
}

// Blocks handed in one after another give the same text as one whole block.
TEST(EncodeDataRecordsTest, AddressContinuesAcrossBlocks) {
  const FormatAt settings = settings_for(3, 8, 0xABCD00);
  const std::string bytes(40, '\x5A');
  const Encoded whole = encode(settings, bytes);
  std::uint32_t address = settings.start_address;
  std::string pieces;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
    std::vector<char> text(text_capacity(16, 8));
    const std::string_view block = std::string_view(bytes).substr(offset, 16);
    const DataEncoding result = encode_data_records(
        settings.format, address,
        {reinterpret_cast<const std::uint8_t*>(block.data()), block.size()}, text.data());
    pieces.append(text.data(), result.text_size);
  }
  EXPECT_EQ(pieces, whole.text);
  EXPECT_EQ(address, whole.address_after);
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view text) {
  for (const char c : text) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001B3u;
  }
  return hash;
}

// The whole text for a fixed input, at every record length, for each family
// and checksum, against hashes of a separately written encoder's output:
// every machine's build (SSE2, NEON, the portable path on a big-endian
// machine) must give these very bytes.
TEST(EncodeDataRecordsTest, SameTextOnEveryMachine) {
  std::string input(1000, '\0');
  std::uint32_t state = 1;
  for (char& c : input) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  struct Case {
    int address_bytes;
    std::uint32_t start;  // the S3 case ends at FFFFFFFF
    bool twos_complement;
    std::uint64_t hash;
  };
  for (const Case c : {Case{2, 0x100, false, 0x3EE66A0F269DB5E2},
                       Case{2, 0x100, true, 0x44A9247E54BB73BD},
                       Case{3, 0xFFF000, false, 0x6B2ED7C095E62346},
                       Case{3, 0xFFF000, true, 0xB63C9CA7097360C1},
                       Case{4, 0xFFFFFC18, false, 0x1CA2EF2A1CCA8E83},
                       Case{4, 0xFFFFFC18, true, 0x809FC73EC5B8398C}}) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (int length = 8; length <= 64; ++length) {
      FormatAt settings = settings_for(c.address_bytes, length, c.start);
      settings.format.twos_complement = c.twos_complement;
      hash = fnv1a(hash, encode(settings, input).text);
    }
    EXPECT_EQ(hash, c.hash) << c.address_bytes << " " << c.twos_complement;
  }
}

TEST(DataFitsAddressSpaceTest, ChecksLastByteAgainstFamily) {
  struct Case {
    int address_bytes;
    std::uint32_t start;
    std::uint64_t size;
    bool fits;
  };
  for (const Case c : {Case{2, 0xFFFF, 0, true}, Case{2, 0xFFFF, 1, true},
                       Case{2, 0xFFFF, 2, false}, Case{2, 0x10000, 0, false},
                       Case{2, 0, 0x10000, true}, Case{2, 0, 0x10001, false},
                       Case{3, 0xFFFFFF, 1, true}, Case{3, 0x1000000, 0, false},
                       Case{3, 0xFF0000, 0x10001, false},
                       Case{4, 0xFFFFFFFF, 1, true}, Case{4, 0xFFFFFFFF, 2, false},
                       Case{4, 0, 0x100000000ull, true},
                       Case{4, 0, 0x100000001ull, false}}) {
    EXPECT_EQ(
        data_fits_address_space(settings_for(c.address_bytes, 16, c.start).format, c.start, c.size),
        c.fits)
        << c.address_bytes << " " << c.start << " " << c.size;
  }
}

// The fill bytes of --pad around an input: one reckoning for every path.
TEST(PaddedDataTest, FillBytesAtBothEnds) {
  struct Case {
    std::uint32_t pad, start;
    std::uint64_t input;
    std::uint32_t data_start;
    std::uint64_t lead, trail;
  };
  for (const Case c : {Case{0, 0x1003, 5, 0x1003, 0, 0},       // no padding
                       Case{4, 0x1003, 5, 0x1000, 3, 0},       // ends on a multiple
                       Case{4, 0x1000, 5, 0x1000, 0, 3},       // starts on one
                       Case{16, 0x1003, 5, 0x1000, 3, 8},
                       Case{16, 0x1003, 0, 0x1000, 0, 0},      // empty: nothing to pad
                       Case{65536, 0xFFFFFFFF, 1, 0xFFFF0000, 0xFFFF, 0}}) {
    RecordFormat format;
    format.pad = c.pad;
    const PaddedData data = padded_data(format, c.start, c.input);
    EXPECT_EQ(data.start, c.data_start) << c.pad << " " << c.start;
    EXPECT_EQ(data.lead, c.lead) << c.pad << " " << c.start;
    EXPECT_EQ(data.trail, c.trail) << c.pad << " " << c.start;
    EXPECT_EQ(data.size(), padded_size(format, c.start, c.input)) << c.pad << " " << c.start;
  }
}

// A block anywhere in the data gets the fill byte where padding stands and
// leaves the input's place to be read.
TEST(PaddedDataTest, BlockFilledAroundTheInput) {
  RecordFormat format;
  format.pad = 8;
  const PaddedData data = padded_data(format, 0x1003, 2);  // "fff" ii "fff"
  struct Case {
    std::uint64_t offset, size;
    std::string block;  // f: fill, .: left for the input
    InputPart input;
  };
  for (const Case& c : {Case{0, 8, "fff..fff", {3, 5}}, Case{0, 3, "fff", {3, 3}},
                       Case{4, 4, ".fff", {4, 5}}, Case{5, 3, "fff", {5, 5}},
                       Case{3, 2, "..", {3, 5}}}) {
    std::string block(c.size, '.');
    const InputPart input = fill_padding(
        data, 'f', c.offset, {reinterpret_cast<std::uint8_t*>(block.data()), block.size()});
    EXPECT_EQ(block, c.block) << c.offset;
    EXPECT_EQ(input.begin, c.input.begin) << c.offset;
    EXPECT_EQ(input.end, c.input.end) << c.offset;
  }
}

}  // namespace
}  // namespace kestrin::srec
