// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "ihex/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ihex/records.h"

namespace kestrin::ihex {
namespace {

// One line as Intel defines it, its checksum worked out here: the two's
// complement of the sum of count, address, type and data bytes.
std::string line_of(unsigned type, unsigned address, const std::vector<unsigned>& data,
                    bool crlf = false) {
  std::vector<unsigned> bytes = {static_cast<unsigned>(data.size()), address >> 8 & 0xFF,
                                 address & 0xFF, type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const unsigned byte : bytes) sum += byte;
  bytes.push_back((0x100 - sum % 0x100) % 0x100);
  std::string text = ":";
  char digits[3];
  for (const unsigned byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text + (crlf ? "\r\n" : "\n");
}

// The lines of one run as the rules of the format give them, byte by byte:
// a record begins at the run's start, at each 64 KiB boundary, behind a full
// record, and with alignment at each multiple of the length; an extended
// address line before a record whose upper bits differ from the last ones.
struct ModelLine {
  std::uint64_t offset;  // in the run's data of the record's first byte
  std::string text;      // its extended address line, if any, and its data line
};
std::vector<ModelLine> model_lines(const RecordFormat& format, std::uint16_t upper,
                                   std::uint32_t start, const std::string& bytes) {
  std::vector<ModelLine> lines;
  std::vector<unsigned> record;
  std::uint64_t record_address = 0, record_offset = 0;
  std::string extended;
  const auto flush = [&] {
    if (record.empty()) return;
    lines.push_back({record_offset, extended + line_of(0, record_address & 0xFFFF, record,
                                                       format.crlf)});
    record.clear();
    extended.clear();
  };
  for (std::uint64_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t address = std::uint64_t{start} + i;
    const unsigned length = static_cast<unsigned>(format.record_length);
    if (record.empty() || address % 0x10000 == 0 || record.size() == length ||
        (format.align && address % length == 0)) {
      flush();
      if (address >> 16 != upper) {
        upper = static_cast<std::uint16_t>(address >> 16);
        extended = line_of(4, 0, {unsigned{upper} >> 8, unsigned{upper} & 0xFF}, format.crlf);
      }
      record_address = address;
      record_offset = i;
    }
    record.push_back(static_cast<unsigned char>(bytes[i]));
  }
  flush();
  return lines;
}

std::string joined(const std::vector<ModelLine>& lines) {
  std::string text;
  for (const ModelLine& line : lines) text += line.text;
  return text;
}

struct Encoded {
  std::string text;
  DataEncoding result;
  Position after;
};

// Encodes `bytes` in one call; the buffer is as large as text_capacity says
// and no more, so that a sanitizer sees a write past it.
Encoded encode(const RecordFormat& format, Position position, const std::string& bytes) {
  std::vector<char> text(text_capacity(bytes.size(), format.record_length));
  const DataEncoding result = encode_data_records(
      format, position, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
      text.data());
  return {std::string(text.data(), result.text_size), result, position};
}

RecordFormat format_of(int length, bool align = false, bool crlf = false) {
  return {length, crlf, align};
}

TEST(IhexEncoderTest, FixturesGiveTheirExactLines) {
  struct Case {
    const char* name;
    RecordFormat format;
    Position position;
    std::string bytes;
    std::string lines;
    Position after;
  };
  const std::string counting("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
                               "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F",
                              32);
  const Case cases[] = {
      // 08+10+00+00+61+..+68 = 23C: checksum C4; 02+10+08+00+69+6A = ED: 13.
      {"two records, the last short", format_of(8), {0x1000, 0}, "abcdefghij",
       ":081000006162636465666768C4\n:02100800696A13\n", {0x100A, 0}},
      {"CR LF", format_of(8, false, true), {0x1000, 0}, "abcdefghij",
       ":081000006162636465666768C4\r\n:02100800696A13\r\n", {0x100A, 0}},
      // Cut at 64 KiB, then 04 for 0001 (02+04+00+01 = 07: F9).
      {"across 64 KiB", format_of(16), {0xFFF8, 0}, counting.substr(0, 16),
       ":08FFF8000001020304050607E5\n:020000040001F9\n:0800000008090A0B0C0D0E0F9C\n",
       {0x10008, 1}},
      // The top of the address space: 04 for FFFF (02+04+FF+FF = 204: FC).
      {"ending at FFFFFFFF", format_of(16), {0xFFFFFFF0, 0}, counting.substr(0, 16),
       ":02000004FFFFFC\n:10FFF000000102030405060708090A0B0C0D0E0F89\n", {0, 0xFFFF}},
      {"no 04 where the upper bits are written already", format_of(16), {0xFFFFFFF0, 0xFFFF},
       counting.substr(0, 16), ":10FFF000000102030405060708090A0B0C0D0E0F89\n", {0, 0xFFFF}},
      // Aligned to 4: 1 byte to 1004 (01+10+03+41 = 55: AB), then 4, then
      // the last 3.
      {"aligned", format_of(4, true), {0x1003, 0}, "ABCDEFGH",
       ":0110030041AB\n:0410040042434445DA\n:0310080046474810\n", {0x100B, 0}},
      {"unaligned from the same start", format_of(4), {0x1003, 0}, "ABCDEFGH",
       line_of(0, 0x1003, {'A', 'B', 'C', 'D'}) + line_of(0, 0x1007, {'E', 'F', 'G', 'H'}),
       {0x100B, 0}},
      {"nothing", format_of(16), {0x123456, 0x12}, "", "", {0x123456, 0x12}},
  };
  for (const Case& c : cases) {
    const Encoded encoded = encode(c.format, c.position, c.bytes);
    EXPECT_EQ(encoded.text, c.lines) << c.name;
    EXPECT_EQ(encoded.result.bytes_used, c.bytes.size()) << c.name;
    EXPECT_FALSE(encoded.result.address_overflow) << c.name;
    EXPECT_EQ(encoded.after.address, c.after.address) << c.name;
    EXPECT_EQ(encoded.after.upper, c.after.upper) << c.name;
  }
}

TEST(IhexEncoderTest, ClosingAndExtendedAddressLines) {
  char text[max_line_chars * 2];
  // 04+05+20 = 29: checksum D7.
  EXPECT_EQ(std::string(text, write_closing_records(text, format_of(16), 0x00200000)),
            ":0400000500200000D7\n:00000001FF\n");
  // 04+05+12+34+56+78 = 11D: E3.
  EXPECT_EQ(std::string(text, write_closing_records(text, format_of(16, false, true), 0x12345678)),
            ":0400000512345678E3\r\n:00000001FF\r\n");
  EXPECT_EQ(std::string(text, write_extended_address_record(text, format_of(16), 0xFFFF)),
            ":02000004FFFFFC\n");
  EXPECT_EQ(closing_chars(format_of(16)), 20u + 12u);
  EXPECT_EQ(extended_address_chars(format_of(16, false, true)), 17u);
}

// Data past FFFFFFFF: the bytes up to it are encoded, none behind it.
TEST(IhexEncoderTest, StopsAtTheTopOfTheAddressSpace) {
  struct Case {
    std::uint32_t start;
    std::size_t size;
    std::size_t used;
    bool overflow;
  };
  for (const Case c : {Case{0xFFFFFFF0, 16, 16, false}, Case{0xFFFFFFF0, 17, 16, true},
                       Case{0xFFFFFFFF, 1, 1, false}, Case{0xFFFFFFFF, 2, 1, true},
                       Case{0xFFFF0000, 0x10001, 0x10000, true}}) {
    const Encoded encoded = encode(format_of(16, true), {c.start, 0}, std::string(c.size, 'z'));
    EXPECT_EQ(encoded.result.bytes_used, c.used) << std::hex << c.start;
    EXPECT_EQ(encoded.result.address_overflow, c.overflow) << std::hex << c.start;
    EXPECT_EQ(encoded.text, joined(model_lines(format_of(16, true), 0, c.start,
                                               std::string(c.used, 'z'))));
  }
}

// Runs with gaps: each new run starts its records at its own address, and
// an extended address line comes only where the upper bits change.
TEST(IhexEncoderTest, RunsRestartTheirRecordsAndShareTheUpperBits) {
  const RecordFormat format = format_of(4);
  Position position{0x0102, 0};
  std::string text = encode(format, position, "abcdef").text;
  position = {0x20001, 0};
  Encoded next = encode(format, position, "gh");
  text += next.text;
  position = {0x20100, next.after.upper};
  text += encode(format, position, "ij").text;
  EXPECT_EQ(text, line_of(0, 0x0102, {'a', 'b', 'c', 'd'}) + line_of(0, 0x0106, {'e', 'f'}) +
                      line_of(4, 0, {0x00, 0x02}) + line_of(0, 0x0001, {'g', 'h'}) +
                      line_of(0, 0x0100, {'i', 'j'}));
}

// Layouts at their edges, against the model line by line: record lengths
// that divide 64 KiB and those that do not, runs that start off a boundary,
// cross one or several, or end at the top of the address space.
struct LayoutCase {
  int length;
  bool align;
  bool crlf;
  std::uint16_t upper;  // last written before the run
  std::uint32_t start;
  std::size_t size;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << "length " << c.length << (c.align ? " aligned" : "") << (c.crlf ? " CR LF" : "")
       << " upper " << c.upper << " from " << std::hex << c.start << ", " << std::dec << c.size
       << " bytes";
}

class IhexLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(IhexLayoutTest, EncoderMatchesTheModel) {
  const LayoutCase& c = GetParam();
  const RecordFormat format = format_of(c.length, c.align, c.crlf);
  std::string data(c.size, '\0');
  for (std::size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const std::vector<ModelLine> lines = model_lines(format, c.upper, c.start, data);
  const Encoded encoded = encode(format, {c.start, c.upper}, data);
  ASSERT_EQ(encoded.text, joined(lines));
  EXPECT_EQ(encoded.after.address, static_cast<std::uint32_t>(c.start + c.size));
  EXPECT_EQ(encoded.after.upper, upper_after(c.upper, c.start, c.size));
}

// Blocks of whole records, as the pipeline cuts them, give the text of one
// call.
TEST_P(IhexLayoutTest, BlocksOfWholeRecordsGiveTheSameText) {
  const LayoutCase& c = GetParam();
  const RecordFormat format = format_of(c.length, c.align, c.crlf);
  const std::string data(c.size, '\x5A');
  const std::string whole = encode(format, {c.start, c.upper}, data).text;
  for (const std::size_t most : {std::size_t{300}, std::size_t{4096}, std::size_t{70000}}) {
    Position position{c.start, c.upper};
    std::string text;
    std::size_t done = 0;
    while (done < c.size) {
      std::size_t block = static_cast<std::size_t>(whole_records(format, position.address, most));
      ASSERT_GT(block + static_cast<std::size_t>(c.length), most);
      block = std::min(block, c.size - done);
      const Encoded encoded = encode(format, position, data.substr(done, block));
      text += encoded.text;
      position = encoded.after;
      done += block;
    }
    EXPECT_EQ(text, whole) << "blocks of at most " << most;
  }
}

// The layout functions place every record where the encoder writes it.
TEST_P(IhexLayoutTest, LayoutPlacesEveryRecord) {
  const LayoutCase& c = GetParam();
  const RecordFormat format = format_of(c.length, c.align, c.crlf);
  const std::vector<ModelLine> lines =
      model_lines(format, c.upper, c.start, std::string(c.size, '\x11'));
  EXPECT_EQ(records_before(format, c.start, c.size), lines.size());
  EXPECT_EQ(run_text_size(format, c.upper, c.start, c.size), joined(lines).size());
  std::uint64_t text_offset = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::uint64_t offset = lines[k].offset;
    ASSERT_EQ(record_offset(format, c.start, c.size, k), offset) << "record " << k;
    ASSERT_EQ(records_before(format, c.start, offset), k) << "record " << k;
    ASSERT_EQ(run_text_size(format, c.upper, c.start, offset), text_offset) << "record " << k;
    text_offset += lines[k].text.size();
  }
  EXPECT_EQ(record_offset(format, c.start, c.size, lines.size()), c.size);
  const std::size_t lines_with_04 = static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const ModelLine& l) { return l.text[8] == '4'; }));
  EXPECT_EQ(extended_records_before(c.upper, c.start, c.size), lines_with_04);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, IhexLayoutTest,
    ::testing::Values(LayoutCase{16, false, false, 0, 0, 100},
                      LayoutCase{16, false, false, 0, 0xFFF8, 40},
                      LayoutCase{16, true, false, 0, 0xFFF3, 40},
                      LayoutCase{1, false, true, 0, 0xFFFE, 5},
                      LayoutCase{255, false, false, 0, 0x1234, 200000},
                      LayoutCase{255, true, false, 0, 0x1234, 200000},
                      LayoutCase{255, true, true, 3, 0x2FF00, 70000},
                      LayoutCase{10, true, false, 0, 0x12345, 300000},
                      LayoutCase{32, false, false, 0, 0x10000, 0x20000},
                      LayoutCase{64, true, false, 0x0800, 0x08000000, 0x10000},
                      LayoutCase{16, false, false, 0, 0xFFFFFF00, 256},
                      LayoutCase{200, true, true, 0, 0xFFFE0007, 0x1FFF9},
                      LayoutCase{7, false, false, 0xFFFF, 0xFFFFFFF0, 16},
                      LayoutCase{16, false, false, 5, 0x100, 10},
                      LayoutCase{3, true, false, 0, 0, 0}));

TEST(IhexEncoderTest, BlockSizeFitsItsText) {
  for (const int length : {1, 7, 16, 64, 200, 255}) {
    const std::size_t text_bytes = std::size_t{1} << 20;
    const std::size_t size = block_size(length, text_bytes);
    EXPECT_LE(text_capacity(size, length), text_bytes) << length;
    // Within a few per cent of the text a block of that size takes.
    const std::size_t per_record = 2 * static_cast<std::size_t>(length) + 13;
    EXPECT_GT(size / static_cast<std::size_t>(length) * per_record, text_bytes / 100 * 95)
        << length;
  }
}

}  // namespace
}  // namespace kestrin::ihex
