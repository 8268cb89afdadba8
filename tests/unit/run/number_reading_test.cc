// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/number_reading.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrin::run {
namespace {

// Runs read_number_text over a table of texts and bases and compares the value it returns with the
// expected one. The table holds C strings, which end at their first NUL, so a text with a NUL
// inside has a test of its own.
struct NumberCase {
  const char* text;
  int base;
  // Empty when no digit was read, which differs from reading zero: "-" gives nothing, but "0x" in
  // base 16 gives 0.
  std::optional<std::uint32_t> expected;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << '"' << c.text << "\" base " << c.base;
}

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, ReadsAsOptionsAreWritten) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(read_number_text(c.text, c.base).value, c.expected)
      << "text \"" << c.text << "\" base " << c.base;
}

// Expected once the digits pass 32 bits: FFFFFFFF is still read exactly, 100000000 in base 16
// gives this.
constexpr std::uint32_t plus_overflow = 0x7FFFFFFF;
// The same with a minus sign; a smaller negative number wraps modulo 2^32, so "-10" in base 16 is
// 0xFFFFFFF0.
constexpr std::uint32_t minus_overflow = 0x80000000;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNumberTest,
    ::testing::Values(
        NumberCase{"1a2b", 16, 0x1A2B}, NumberCase{"0x1A2B", 16, 0x1A2B},
        NumberCase{"0X1a2b", 16, 0x1A2B}, NumberCase{"FFFFFFFF", 16, 0xFFFFFFFF},
        NumberCase{"-10", 16, 0xFFFFFFF0}, NumberCase{"+10", 16, 0x10},
        NumberCase{"100000000", 16, plus_overflow},
        NumberCase{"-100000000", 16, minus_overflow},
        NumberCase{"000000001", 16, 1},  // leading zeros are not significant
        NumberCase{"12G4", 16, 0x12}, NumberCase{" \t\n\v\f\r7f", 16, 0x7F},
        NumberCase{"0x", 16, 0}, NumberCase{"0xg", 16, 0}, NumberCase{"-0x", 16, 0},
        NumberCase{"0x-5", 16, 0},  // the sign stands before the prefix only
        NumberCase{"", 16, std::nullopt}, NumberCase{"   ", 16, std::nullopt},
        NumberCase{"-", 16, std::nullopt}, NumberCase{"+-1", 16, std::nullopt},
        NumberCase{"G", 16, std::nullopt}, NumberCase{"/C", 16, std::nullopt},
        NumberCase{"32", 10, 32}, NumberCase{"0x20", 10, 0},
        NumberCase{"-5", 10, 0xFFFFFFFB}, NumberCase{"4294967295", 10, 0xFFFFFFFF},
        NumberCase{"4294967296", 10, plus_overflow},
        NumberCase{"-4294967296", 10, minus_overflow},
        NumberCase{"99999999999999999999999", 10, plus_overflow},
        NumberCase{"1a", 10, 1}, NumberCase{"a", 10, std::nullopt}));

TEST(ReadNumberTest, StopsAtNul) {
  // The literal is split because "\034" would be one octal escape; the length 5 keeps the NUL and
  // the digits behind it in the view.
  EXPECT_EQ(read_number_text(std::string_view("12\0" "34", 5), 10).value, 12u);
}

}  // namespace
}  // namespace kestrin::run
