// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "srec/decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin::srec {
namespace {

struct DecodeCase {
  std::string line;
  bool twos_complement;
  DecodeError error;
  char type = 0;
  std::uint32_t address = 0;
  std::string data = "";
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.line; }

class DecodeRecordTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRecordTest, ChecksEveryField) {
  const DecodeCase& c = GetParam();
  DecodedRecord record;
  std::uint8_t data[256];
  ASSERT_EQ(decode_record(c.line, c.twos_complement, record, data), c.error);
  if (c.error != DecodeError::none) return;
  EXPECT_EQ(record.type, c.type);
  EXPECT_EQ(record.address, c.address);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), record.data_size), c.data);
}

// Lines of the encoder's own tests, and each with one fault.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeRecordTest,
    ::testing::Values(
        DecodeCase{"S1060000616263D3", false, DecodeError::none, '1', 0, "abc"},
        DecodeCase{"S1060000616263D4", true, DecodeError::none, '1', 0, "abc"},
        DecodeCase{"S207200000616263B2", false, DecodeError::none, '2', 0x200000, "abc"},
        DecodeCase{"S30800200000616263B1", false, DecodeError::none, '3', 0x200000, "abc"},
        DecodeCase{"S70500200000DA", false, DecodeError::none, '7', 0x200000},
        DecodeCase{"S5030001FB", false, DecodeError::none, '5', 1},
        DecodeCase{"S00E00004F555420202020204D4F5469", false, DecodeError::none, '0', 0,
                   "OUT     MOT"},
        // Sixteen data bytes and more: the wide path and the rest behind it.
        DecodeCase{"S1140000303132333435363738393A3B3C3D3E3F4033", false, DecodeError::none, '1',
                   0, "0123456789:;<=>?@"},
        DecodeCase{"S1060000616263D4", false, DecodeError::bad_checksum},
        DecodeCase{"S1060000616263D3", true, DecodeError::bad_checksum},
        DecodeCase{"S1060000616263d3", false, DecodeError::bad_digit},
        DecodeCase{"S1060000G16263D3", false, DecodeError::bad_digit},
        DecodeCase{"S1140000303132333435363738393A3b3C3D3E3F4033", false, DecodeError::bad_digit},
        DecodeCase{"S1070000616263D3", false, DecodeError::bad_count},
        DecodeCase{"S1060000616263D3\r", false, DecodeError::bad_count},
        DecodeCase{"S10200FD", false, DecodeError::bad_count},
        DecodeCase{"S4030000FC", false, DecodeError::bad_type},
        DecodeCase{"X1060000616263D3", false, DecodeError::not_a_record},
        DecodeCase{"S1", false, DecodeError::not_a_record}));

// Every byte that is no upper-case hexadecimal digit, in every field of a
// line whose digits are read pair by pair (fewer than 16 bytes) and of one
// read sixteen at a time with the rest behind (20 bytes), high digit or low.
TEST(DecodeRecordTest, EveryByteButAnUpperCaseDigitIsRefused) {
  const std::string digits = "0123456789ABCDEF";
  for (const std::string line :
       {"S1060000616263D3", "S1140000303132333435363738393A3B3C3D3E3F4033"}) {
    for (std::size_t at = 2; at < line.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        if (digits.find(static_cast<char>(byte)) != std::string::npos) continue;
        std::string faulty = line;
        faulty[at] = static_cast<char>(byte);
        DecodedRecord record;
        std::uint8_t data[256];
        ASSERT_EQ(decode_record(faulty, false, record, data), DecodeError::bad_digit)
            << line << ": byte " << byte << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::srec
