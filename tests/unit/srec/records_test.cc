// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "srec/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "srec/encoder.h"
#include "srec/hex.h"
#include "srec/record_text.h"

namespace kestrin::srec {
namespace {

// Checks S-record output against literal lines, and against a second way to the same answer for
// hex digits and text sizes. Small helpers run the header, data and termination writers into a
// stack buffer and return just the characters written, so the parameter tables can pair a call
// with its full expected line, checksum included. Other tests cover the closing records, the
// checksum arithmetic and the address byte sum. The last suite compares a computed text size with
// what the encoder really produced. The tests share no mutable state, so their order doesn't
// matter.
std::string header_line(std::string_view output_name, bool twos_complement) {
  char line[max_record_chars];
  const std::size_t size =
      write_header_record(line, pack_name_field(output_name), twos_complement);
  return std::string(line, size);
}

std::string data_line(int address_bytes, bool twos_complement, std::uint32_t address,
                      std::string_view bytes) {
  char line[max_record_chars];
  // The encoder's own per-record path, in each of its address widths.
  const char* end = detail::with_address_bytes(address_bytes, [&](auto width) {
    // The width is a template argument, so it must come from the type of the object passed in,
    // which is why the lambda is generic and the run-time address_bytes can't be used here
    // directly.
    return detail::put_data_record<width>(line, address,
                                          reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size(), twos_complement, false);
  });
  return std::string(line, static_cast<std::size_t>(end - line));
}

std::string termination_line(int address_bytes, bool twos_complement,
                             std::uint32_t start_address) {
  // Fields not set here keep their defaults, and the expected lines depend on that, for example on
  // the line ending in a bare newline.
  RecordFormat format;
  format.address_bytes = static_cast<std::int16_t>(address_bytes);
  format.twos_complement = twos_complement;
  char line[max_record_chars];
  return std::string(line, write_termination_record(line, format, start_address));
}

struct NameCase {
  std::string output_name;
  std::string field;  // the 11 bytes, blanks included
};

// GoogleTest finds this overload through the namespace of NameCase, so it must stay beside the
// type; without it a failing parameter would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.output_name; }

class PackNameFieldTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PackNameFieldTest, LaysOutNameAndExtension) {
  const NameField field = pack_name_field(GetParam().output_name);
  EXPECT_EQ(std::string(field.begin(), field.end()), GetParam().field)
      << GetParam().output_name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackNameFieldTest,
    ::testing::Values(
        NameCase{"OUT.MOT", "OUT     MOT"}, NameCase{"OUTfile.mot", "OUTfile mot"},
        NameCase{"out", "out        "}, NameCase{"LONGNAME1.MOT", "LONGNAMEM  "},
        NameCase{"C:\\TMP\\OUT.MOT", "C:\\TMP\\OMT "},
        NameCase{"ABCDEFGH.IJK", "ABCDEFGHIJ "}, NameCase{"ABCDEFG.HIJ", "ABCDEFG HIJ"},
        NameCase{"ABCDEFGHIJ.MOT", "ABCDEFGHMJ "}, NameCase{"ABCDEFGHIJK.MOT", "ABCDEFGHIJK"},
        NameCase{"C:\\DIR\\SUB\\FILE.MOT", "C:\\DIR\\SUB\\"},
        NameCase{"a.b.c", "a       c  "}, NameCase{"A..B", "A       .B "},
        NameCase{"out.", "out        "}, NameCase{".mot", "        mot"},
        NameCase{"", "           "}, NameCase{"ABCDEFGHIJKLMNOP", "ABCDEFGHIJK"},
        NameCase{"\x83\x65\x83\x58\x83\x67.MOT", "\x83\x65\x83\x58\x83\x67  MOT"}));

struct LineCase {
  // Filled in by the helpers while the parameters are built, before any test body runs; the test
  // itself only compares two strings.
  std::string actual;
  std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.expected; }

class RecordLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecordLineTest, MatchesExpectedText) {
  EXPECT_EQ(GetParam().actual, GetParam().expected);
}

// The count 0E is 14: two address bytes, eleven name bytes and the checksum. For OUT.MOT the bytes
// from the count on add up to 0x296, so the low byte 96 gives 69 in one's complement and 6A in
// two's complement.
INSTANTIATE_TEST_SUITE_P(
    Header, RecordLineTest,
    ::testing::Values(
        LineCase{header_line("OUT.MOT", false), "S00E00004F555420202020204D4F5469\n"},
        LineCase{header_line("OUT.MOT", true), "S00E00004F555420202020204D4F546A\n"},
        LineCase{header_line("\x83\x65\x83\x58\x83\x67.MOT", false),
                 "S00E000083658358836720204D4F5414\n"},
        LineCase{header_line("\x83\x65\x83\x58\x83\x67.MOT", true),
                 "S00E000083658358836720204D4F5415\n"}));

// For abc at address 0 the sum is 06 + 61 + 62 + 63 = 0x12C, giving D3 or D4. The zero byte is
// passed as std::string(1, '\0') because a plain literal would convert to an empty view, its
// length being taken up to the first null.
INSTANTIATE_TEST_SUITE_P(
    Data, RecordLineTest,
    ::testing::Values(
        LineCase{data_line(2, false, 0, "abc"), "S1060000616263D3\n"},
        LineCase{data_line(2, true, 0, "abc"), "S1060000616263D4\n"},
        LineCase{data_line(3, false, 0x200000, "abc"), "S207200000616263B2\n"},
        LineCase{data_line(4, false, 0x200000, "abc"), "S30800200000616263B1\n"},
        LineCase{data_line(2, false, 0x1000, "abcdefgh"), "S10B10006162636465666768C0\n"},
        LineCase{data_line(2, false, 0x1008, "ij"), "S1051008696A0F\n"},
        LineCase{data_line(2, false, 0, "\xFF"), "S1040000FFFC\n"},
        // The S1 field shows the low 16 bits; the checksum counts all four bytes.
        LineCase{data_line(2, false, 0x12345678, "\x01"), "S104567801E6\n"},
        // A total that is 0 modulo 256: FF one's complement, 00 two's complement.
        LineCase{data_line(2, false, 0xFC, std::string(1, '\0')), "S10400FC00FF\n"},
        LineCase{data_line(2, true, 0xFC, std::string(1, '\0')), "S10400FC0000\n"}));

// Address widths 2, 3 and 4 select S9, S8 and S7. With four FF bytes the sum is 05 + 0x3FC =
// 0x401, so the checksum is FE.
INSTANTIATE_TEST_SUITE_P(
    Termination, RecordLineTest,
    ::testing::Values(
        LineCase{termination_line(2, false, 0), "S9030000FC\n"},
        LineCase{termination_line(2, true, 0), "S9030000FD\n"},
        LineCase{termination_line(3, false, 0x200000), "S804200000DB\n"},
        LineCase{termination_line(4, false, 0x200000), "S70500200000DA\n"},
        LineCase{termination_line(2, false, 0x1000), "S9031000EC\n"},
        LineCase{termination_line(4, false, 0xFFFFFFFF), "S705FFFFFFFFFE\n"}));

// The count record before the termination record: S5 up to 65,535 data
// records, S6 from 65,536; closing_chars gives the length written.
TEST(ClosingRecordsTest, CountInS5UpTo65535RecordsThenS6) {
  struct Case {
    std::uint64_t records;
    std::string text;
  };
  RecordFormat format;
  format.count = true;
  // 65535 and 65536 sit on either side of the switch from a two-byte to a three-byte count, and
  // 16777215 is the largest value three bytes hold. The default format supplies the S9 line that
  // follows.
  for (const Case& c : {Case{0, "S5030000FC\nS9030000FC\n"},
                        Case{65535, "S503FFFFFE\nS9030000FC\n"},
                        Case{65536, "S604010000FA\nS9030000FC\n"},
                        Case{16777215, "S604FFFFFFFE\nS9030000FC\n"}}) {
    char text[max_closing_chars];
    const std::size_t size = write_closing_records(text, format, 0, c.records);
    EXPECT_EQ(std::string(text, size), c.text) << c.records;
    EXPECT_EQ(closing_chars(format, c.records), c.text.size()) << c.records;
  }
}

TEST(RecordChecksumTest, ComplementsLowByte) {
  struct Case {
    unsigned total;
    std::uint8_t ones, twos;
  };
  // Only the low byte of the total counts: 0x1234 is reduced to 34, which gives CB and CC. A low
  // byte of zero must give 00 in two's complement, not carry into a ninth bit.
  for (const Case c : {Case{0, 0xFF, 0x00}, Case{1, 0xFE, 0xFF}, Case{0xFF, 0x00, 0x01},
                       Case{0x100, 0xFF, 0x00}, Case{0x1234, 0xCB, 0xCC}}) {
    EXPECT_EQ(detail::checksum_of(c.total, false), c.ones) << c.total;
    EXPECT_EQ(detail::checksum_of(c.total, true), c.twos) << c.total;
  }
}

TEST(AddressByteSumTest, AddsAllFourBytes) {
  EXPECT_EQ(detail::byte_sum_of(0), 0);
  EXPECT_EQ(detail::byte_sum_of(0x200000), 0x20);
  EXPECT_EQ(detail::byte_sum_of(0x12345678), 0x14);  // 0x114 modulo 256
  EXPECT_EQ(detail::byte_sum_of(0xFFFFFFFF), 0xFC);
}

// The vector path must agree with the portable one for every length a record
// can hold, at every alignment, and for every byte value.
TEST(HexBytesTest, VectorPathMatchesPortablePath) {
  // The 16 spare bytes let the largest offset, 15, still read 64 bytes within the array. Since 37
  // is odd, all 80 values differ, so a swapped or skipped byte shows up in the text.
  std::uint8_t data[64 + 16];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n = 0; n <= 64; ++n) {
      char fast[128], portable[128];
      const unsigned fast_sum = put_hex_bytes(fast, data + offset, n);
      const unsigned portable_sum = put_hex_bytes_portable(portable, data + offset, n);
      ASSERT_EQ(fast_sum, portable_sum) << offset << " " << n;
      ASSERT_EQ(std::string(fast, 2 * n), std::string(portable, 2 * n)) << offset << " " << n;
    }
  }
  std::uint8_t every_value[256];
  for (int i = 0; i < 256; ++i) every_value[i] = static_cast<std::uint8_t>(i);
  char text[512];
  put_hex_bytes(text, every_value, 256);
  // Compares with snprintf rather than the portable routine, so an error common to both hex paths
  // would still be caught. It also fixes the digits as upper case.
  for (int i = 0; i < 256; ++i) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", i);
    ASSERT_EQ(std::string(text + 2 * i, 2), expected);
  }
}

}  // namespace
}  // namespace kestrin::srec

namespace kestrin::srec {
namespace {

// The size the layout gives a run of data is the size of the text the
// encoder writes for it, whatever the family, length, alignment and line
// ends.
struct RunTextCase {
  std::int16_t address_bytes;
  std::int16_t record_length;
  bool align;
  bool crlf;
  std::uint32_t address;
  std::size_t size;
};

class DataRecordsCharsTest : public testing::TestWithParam<RunTextCase> {};

TEST_P(DataRecordsCharsTest, IsTheEncodersText) {
  const RunTextCase& c = GetParam();
  RecordFormat format;
  format.address_bytes = c.address_bytes;
  format.record_length = c.record_length;
  format.align = c.align;
  format.crlf = c.crlf;
  const std::vector<std::uint8_t> data(c.size, 0x5A);
  // The extra element keeps the vector from being empty, so data() points at real storage even if
  // the capacity for a run of zero bytes is zero.
  std::vector<char> text(text_capacity(c.size, c.record_length) + 1);
  // The encoder gets a local copy, so the size below is computed from the original start address
  // whatever the encoder leaves in this variable.
  std::uint32_t address = c.address;
  const DataEncoding encoded = encode_data_records(format, address, data, text.data());
  EXPECT_EQ(data_records_chars(format, c.address, c.size), encoded.text_size);
}

// The runs include an empty one, one of 33 bytes that leaves a remainder after records of 16,
// starts that aren't multiples of the record length, and one that is. The run of 4096 bytes at
// 0xFFFFF000 ends exactly at the top of the 32-bit address space.
INSTANTIATE_TEST_SUITE_P(
    Layout, DataRecordsCharsTest,
    testing::Values(RunTextCase{2, 16, false, false, 0x100, 0},
                    RunTextCase{2, 16, false, false, 0x100, 33},
                    RunTextCase{3, 10, true, false, 0x1003, 95},
                    RunTextCase{4, 32, true, true, 0x11, 5},
                    RunTextCase{4, 250, true, false, 0xFFFFF000, 4096},
                    RunTextCase{2, 8, true, true, 0x8, 64}));

}  // namespace
}  // namespace kestrin::srec
