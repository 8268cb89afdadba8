// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Independent readers of Intel HEX (objcopy, srec_cat and Python's intelhex)
// must read the encoder's lines back to the same bytes at the same
// addresses, for every layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ihex/encoder.h"
#include "ihex/records.h"
#include "support/process.h"
#include "support/readers.h"
#include "support/scratch.h"

namespace kestrin::ihex {
namespace {

using testing::random_bytes;
using testing::read_file;
using testing::run_program;
using testing::ScratchDirectory;
using testing::write_file;

// Python as Debian installs it, with its packages (python3-intelhex).
constexpr const char* system_python = "/usr/bin/python3";

struct Run {
  std::uint32_t start;
  std::size_t size;
};

struct InteropCase {
  const char* name;
  RecordFormat format;
  std::vector<Run> runs;  // in address order, apart or touching
  std::uint32_t entry;
};

void PrintTo(const InteropCase& c, std::ostream* out) { *out << c.name; }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// The file the encoder writes for the runs, and their bytes by address.
std::string encode_file(const InteropCase& c, std::map<std::uint64_t, std::string>& data) {
  std::string text;
  Position position;
  for (const Run& run : c.runs) {
    const std::string bytes = random_bytes(run.size, run.start);
    data[run.start] = bytes;
    std::vector<char> buffer(text_capacity(run.size, c.format.record_length));
    position.address = run.start;
    const DataEncoding encoded = encode_data_records(
        c.format, position, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
        buffer.data());
    text.append(buffer.data(), encoded.text_size);
  }
  char closing[max_line_chars * 2];
  text.append(closing, write_closing_records(closing, c.format, c.entry));
  return text;
}

// The bytes from the lowest address to the highest, zeros in the gaps, as
// a binary output gives them.
std::string span_of(const std::map<std::uint64_t, std::string>& data) {
  const std::uint64_t low = data.begin()->first;
  std::string span;
  for (const auto& [address, bytes] : data) {
    span.resize(address - low, '\0');
    span += bytes;
  }
  return span;
}

class IhexInteropTest : public ::testing::TestWithParam<InteropCase> {};

TEST_P(IhexInteropTest, ReadersGetTheBytesBackAtTheirAddresses) {
  // A missing reader fails every case: a check that cannot run must not pass.
  ASSERT_NO_FATAL_FAILURE(testing::assert_readers_installed());
  const testing::ChildResult has_intelhex =
      run_program(system_python, {"-c", "import intelhex"});
  ASSERT_EQ(has_intelhex.exit_status, 0)
      << "Python's intelhex not found: install the Debian package python3-intelhex\n"
      << has_intelhex.err;

  const InteropCase& c = GetParam();
  ScratchDirectory scratch;
  std::map<std::uint64_t, std::string> data;
  write_file(scratch / "out.hex", encode_file(c, data));
  const std::string span = span_of(data);
  const std::uint64_t low = data.begin()->first;
  const std::string in_scratch = "cd '" + scratch.path() + "' && ";

  ASSERT_NO_FATAL_FAILURE(
      testing::expect_readers_give(scratch, "out.hex", testing::RecordFile::ihex, low, span));

  // intelhex: each stretch of data with its address, and the entry.
  write_file(scratch / "read.py",
             "import sys\n"
             "from intelhex import IntelHex\n"
             "ih = IntelHex('out.hex')\n"
             "for begin, end in ih.segments():\n"
             "    sys.stdout.write('%X %s\\n' % (begin, ih.tobinstr(begin, end - 1).hex().upper()))\n"
             "sys.stdout.write('entry %X\\n' % ih.start_addr['EIP'])\n");
  const testing::ChildResult by_intelhex =
      run_program("/bin/sh", {"-c", in_scratch + system_python + " read.py"});
  ASSERT_EQ(by_intelhex.exit_status, 0) << by_intelhex.err;
  std::string expected;
  std::uint64_t stretch_end = 0;
  for (const auto& [address, bytes] : data) {
    // Runs that touch are one stretch.
    if (expected.empty() || address != stretch_end) {
      if (!expected.empty()) expected += "\n";
      expected += hex(address);
      expected += " ";
    }
    for (const char byte : bytes) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
      expected += digits;
    }
    stretch_end = address + bytes.size();
  }
  expected += "\nentry " + hex(c.entry) + "\n";
  EXPECT_TRUE(by_intelhex.out == expected) << "intelhex read other data";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IhexInteropTest,
    ::testing::Values(
        InteropCase{"below 64 KiB", {16, false, false}, {{0, 1000}}, 0},
        InteropCase{"across 64 KiB, aligned, CR LF", {32, true, true}, {{0xFFF0, 0x30000}}, 0xFFF0},
        InteropCase{"255 bytes a record", {255, false, false}, {{0x1234, 200000}}, 0x1234},
        InteropCase{"255 aligned", {255, true, false}, {{0x12345, 300000}}, 0x80000000},
        InteropCase{"one byte a record", {1, false, false}, {{0xFFFE, 4}}, 0},
        InteropCase{"ending at FFFFFFFF", {16, true, false}, {{0xFFFFFF00, 256}}, 0xFFFFFFFF},
        InteropCase{"last segment", {64, false, true}, {{0xFFFE0007, 0x1FFF9}}, 0xFFFE0007},
        InteropCase{"runs with gaps",
                    {16, false, false},
                    {{0x08000000, 5000}, {0x08002000, 100}, {0x0801FFF0, 0x30}},
                    0x08000000},
        InteropCase{"runs that touch, aligned",
                    {20, true, false},
                    {{0x2000FFF3, 13}, {0x20010000, 7}, {0x20010007, 100}},
                    0x20010000}));

}  // namespace
}  // namespace kestrin::ihex
