// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/crc_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/arguments.h"

namespace kestrin::run {
namespace {

using image::CrcRequest;
using crc::Kind;

// Pairs one option value with the outcome expected of it: the parsed request, or the problem that
// made it unusable.
struct ValueCase {
  std::string value;
  std::variant<CrcRequest, CrcValueProblem> expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its text and
// not as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.value; }

class CrcValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CrcValueTest, ReadsKindAddressAndRange) {
  // Variants are equal only when they hold the same alternative, so a request can't match a
  // problem.
  EXPECT_EQ(read_crc_value(GetParam().value), GetParam().expected);
}

// One past the highest 32-bit address, hence the 64-bit shift. A range may end here, as in
// "0-100000000", but an address or a range start this large is refused.
constexpr std::uint64_t top = std::uint64_t{1} << 32;
// Stands for "end" as an address or as a range's end; in both range fields it means that no range
// was given.
const auto none = std::nullopt;

// Numbers are hexadecimal, with or without 0x, and are limited by value, not digit count:
// 00000000FFFFFFF0 reads as 0xFFFFFFF0. Kinds and "end" must be lower case. The empty range 20-20
// is accepted, while 21-20 is reversed.
INSTANTIATE_TEST_SUITE_P(
    Values, CrcValueTest,
    ::testing::Values(
        ValueCase{"crc32-le@807FFFC", CrcRequest{Kind::crc32_le, 0x807FFFC, none, none}},
        ValueCase{"stm32-be@0x807fffc", CrcRequest{Kind::stm32_be, 0x807FFFC, none, none}},
        ValueCase{"crc16-arc-le@end", CrcRequest{Kind::crc16_arc_le, none, none, none}},
        ValueCase{"crc32-mpeg2-be@8000000,8000100-8080000",
                  CrcRequest{Kind::crc32_mpeg2_be, 0x8000000, 0x8000100, 0x8080000}},
        ValueCase{"crc16-xmodem-be@end,0-100000000",
                  CrcRequest{Kind::crc16_xmodem_be, none, 0, top}},
        ValueCase{"crc16-ibm3740-le@FFFFFFFF,00000000FFFFFFF0-0FFFFFFFC",
                  CrcRequest{Kind::crc16_ibm3740_le, 0xFFFFFFFF, 0xFFFFFFF0, 0xFFFFFFFC}},
        ValueCase{"crc32-be@0,100-end", CrcRequest{Kind::crc32_be, 0, 0x100, none}},
        ValueCase{"crc32-le@10,20-20", CrcRequest{Kind::crc32_le, 0x10, 0x20, 0x20}},
        ValueCase{"crc32-le", CrcValueProblem::no_at},
        ValueCase{"CRC32-LE@0", CrcValueProblem::unknown_kind},
        ValueCase{"@0", CrcValueProblem::unknown_kind},
        ValueCase{"crc32-le@", CrcValueProblem::bad_address},
        ValueCase{"crc32-le@0x", CrcValueProblem::bad_address},
        ValueCase{"crc32-le@100000000", CrcValueProblem::bad_address},
        ValueCase{"crc32-le@-4", CrcValueProblem::bad_address},
        ValueCase{"crc32-le@ 10", CrcValueProblem::bad_address},
        ValueCase{"crc32-le@END", CrcValueProblem::bad_address},
        ValueCase{"crc32-le@10,", CrcValueProblem::bad_range},
        ValueCase{"crc32-le@10,5", CrcValueProblem::bad_range},
        ValueCase{"crc32-le@10,end-20", CrcValueProblem::bad_range},
        ValueCase{"crc32-le@10,100000000-100000000", CrcValueProblem::bad_range},
        ValueCase{"crc32-le@10,0-100000001", CrcValueProblem::bad_range},
        ValueCase{"crc32-le@10,0-20,30", CrcValueProblem::bad_range},
        ValueCase{"crc32-le@10,21-20", CrcValueProblem::reversed_range}));

// Each --crc is kept in the order given, with its argument's place.
TEST(CrcOptionScanTest, KeepsEachInOrder) {
  const std::vector<const char*> argv = {"kestrin", "--crc=crc32-le@end", "in.bin",
                                         "--crc=crc16-arc-be@0,2-end", "out.mot"};
  const ScannedArguments scanned = scan_arguments(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(scanned.usable);
  // Must stop the test on a mismatch, since the lines below index both elements.
  ASSERT_EQ(scanned.settings.crcs.size(), 2u);
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(scanned.settings.crcs[0].request, (CrcRequest{Kind::crc32_le, none, none, none}));
  EXPECT_EQ(scanned.settings.crcs[0].argument, 1);
  EXPECT_EQ(scanned.settings.crcs[1].request, (CrcRequest{Kind::crc16_arc_be, 0, 2, none}));
  EXPECT_EQ(scanned.settings.crcs[1].argument, 3);
  // Places are argv indexes with the program name at 0, so the file names at 2 and 4 are absent.
  EXPECT_EQ(scanned.option_places, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace kestrin::run
