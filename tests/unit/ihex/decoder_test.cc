// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "ihex/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::ihex {
namespace {

TEST(IhexDecoderTest, ReadsTheFieldsOfALine) {
  std::uint8_t buffer[260];
  DecodedLine line;
  // 02+00+10+00+AB+CD = 18A: checksum 76.
  ASSERT_EQ(decode_line(":02001000ABCD76", line, buffer), DecodeError::none);
  EXPECT_EQ(line.type, 0);
  EXPECT_EQ(line.address, 0x0010);
  ASSERT_EQ(line.data_size, 2u);
  EXPECT_EQ(line.data[0], 0xAB);
  EXPECT_EQ(line.data[1], 0xCD);
}

// Each fault of a line, alone, and what the reader calls it. The lines'
// checksums are right unless the case is about the checksum.
TEST(IhexDecoderTest, ReportsEachFaultOfALine) {
  struct Case {
    const char* line;
    DecodeError error;
  };
  const Case cases[] = {
      {":02001000ABCD76", DecodeError::none},
      {"02001000ABCD76", DecodeError::not_a_record},
      {"S1050010ABCD72", DecodeError::not_a_record},
      {":00000001F", DecodeError::not_a_record},
      {"", DecodeError::not_a_record},
      {":02001000abcd76", DecodeError::bad_digit},
      {":02001000ABCD7G", DecodeError::bad_digit},
      {":0G001000ABCD76", DecodeError::bad_digit},
      {":02001000AB CD76", DecodeError::bad_digit},
      {":02001000ABCD7", DecodeError::bad_count},
      {":03001000ABCD76", DecodeError::bad_count},
      {":02001000ABCD7600", DecodeError::bad_count},
      {":02001000ABCD77", DecodeError::bad_checksum},
      {":02001000ABCC76", DecodeError::bad_checksum},
      {":020000021000EC", DecodeError::bad_type},
      {":00000003FD", DecodeError::bad_type},
      {":0100000400FB", DecodeError::bad_field},
      {":020002040001F7", DecodeError::bad_field},
      {":03000005000000F8", DecodeError::bad_field},
      {":0100000100FE", DecodeError::bad_field},
      {":00010000FF", DecodeError::bad_field},
      {":02FFFF000102FD", DecodeError::past_segment},
      {":00000001FF", DecodeError::none},
  };
  for (const Case& c : cases) {
    Reader reader;
    Reader::Data data;
    std::uint8_t buffer[260];
    EXPECT_EQ(reader.read(c.line, data, buffer), c.error) << c.line;
  }
}

// The reader's state across lines: the upper bits of the last 04 line make
// the data's absolute address; one start address; nothing behind the end.
TEST(IhexDecoderTest, ReadsDataAtAbsoluteAddresses) {
  Reader reader;
  Reader::Data data;
  std::uint8_t buffer[260];
  ASSERT_EQ(reader.read(":02001000ABCD76", data, buffer), DecodeError::none);
  EXPECT_EQ(data.address, 0x10u);
  EXPECT_EQ(data.size, 2u);
  // 02+04+12+34 = 4C: B4.
  ASSERT_EQ(reader.read(":020000041234B4", data, buffer), DecodeError::none);
  EXPECT_EQ(data.size, 0u);
  EXPECT_EQ(reader.upper(), 0x1234);
  ASSERT_EQ(reader.read(":02001000ABCD76", data, buffer), DecodeError::none);
  EXPECT_EQ(data.address, 0x12340010u);
  ASSERT_EQ(reader.read(":0400000500000100F6", data, buffer), DecodeError::none);
  EXPECT_EQ(reader.start_address(), 0x100u);
  EXPECT_EQ(reader.read(":0400000500000100F6", data, buffer), DecodeError::repeated_start);
  EXPECT_FALSE(reader.ended());
  ASSERT_EQ(reader.read(":00000001FF", data, buffer), DecodeError::none);
  EXPECT_TRUE(reader.ended());
  EXPECT_EQ(reader.read(":02001000ABCD76", data, buffer), DecodeError::after_end);
  EXPECT_EQ(reader.read(":00000001FF", data, buffer), DecodeError::after_end);
}

// A reader that starts within a file takes the upper bits it is given.
TEST(IhexDecoderTest, StartsWithTheUpperBitsItIsGiven) {
  Reader reader(0xFFFF);
  Reader::Data data;
  std::uint8_t buffer[260];
  ASSERT_EQ(reader.read(":02001000ABCD76", data, buffer), DecodeError::none);
  EXPECT_EQ(data.address, 0xFFFF0010u);
}

}  // namespace
}  // namespace kestrin::ihex
