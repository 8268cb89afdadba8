// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// --ihex: the Intel HEX records, line by line, on every path (a small
// regular file on one thread, the same through the mapped output, a pipe
// through the writer thread, standard output); objcopy, srec_cat and
// Python's intelhex reading them back to the input's bytes at their
// addresses; --verify with the Intel HEX decoder. The expected lines are
// built here field by field, with their own checksums.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cp932.h"
#include "support/program.h"
#include "support/readers.h"
#include "support/record_paths.h"
#include "support/verify_runs.h"

namespace kestrin::testing {
namespace {

// One Intel HEX line without its line end: count, 16-bit address, type,
// data and the two's complement of their sum.
std::string ihex_line(unsigned type, std::uint32_t address, std::string_view data) {
  char field[16];
  std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address & 0xFFFF), type);
  std::string text = field;
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
  for (const char c : data) {
    const auto byte = static_cast<unsigned char>(c);
    sum += byte;
    std::snprintf(field, sizeof field, "%02X", byte);
    text += field;
  }
  std::snprintf(field, sizeof field, "%02X", (0x100 - sum % 0x100) % 0x100);
  return text + field;
}

std::string data(std::uint32_t address, std::string_view bytes) {
  return ihex_line(0, address, bytes);
}
std::string upper(unsigned bits) {
  return ihex_line(4, 0, {std::string{static_cast<char>(bits >> 8), static_cast<char>(bits)}});
}
std::string start(std::uint32_t address) {
  const std::string bytes = {static_cast<char>(address >> 24), static_cast<char>(address >> 16),
                             static_cast<char>(address >> 8), static_cast<char>(address)};
  return ihex_line(5, 0, bytes);
}
const std::string end_of_file = ":00000001FF";

std::string letters(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

struct IhexCase {
  std::string name;
  std::vector<std::string> options;  // --ihex is added
  std::string input;
  std::vector<std::string> lines;  // without their line ends
  std::string line_end = "\n";
};

void PrintTo(const IhexCase& c, std::ostream* out) { *out << c.name; }

std::string joined(const IhexCase& c) { return joined_lines(c.lines, c.line_end); }

class IntelHexRecordsTest : public ::testing::TestWithParam<std::tuple<IhexCase, RecordPath>> {};

TEST_P(IntelHexRecordsTest, WritesTheLinesAskedFor) {
  const auto& [c, path] = GetParam();
  ScratchDirectory scratch;
  std::vector<std::string> options = {"--ihex"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const RecordRun run = convert_on_path(scratch, path, c.input, "OUT.HEX", options);
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  // Records on standard output send the texts to standard error.
  if (!path.output_to_standard_output) {
    EXPECT_EQ(run.result.err, "");
  }
  EXPECT_EQ(run.records, joined(c));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IntelHexRecordsTest,
    ::testing::Combine(
        ::testing::Values(
            IhexCase{"Default", {}, "abc", {data(0, "abc"), start(0), end_of_file}},
            IhexCase{"EmptyInput", {"/ROM=20000"}, "", {start(0x20000), end_of_file}},
            IhexCase{"AcrossSegments", {"/ROM=FFF8", "--length=4"}, letters(12),
                     {data(0xFFF8, "abcd"), data(0xFFFC, "efgh"), upper(1), data(0, "ijkl"),
                      start(0xFFF8), end_of_file}},
            IhexCase{"CutAtTheSegment", {"/ROM=1FFFE"}, letters(4),
                     {upper(1), data(0xFFFE, "ab"), upper(2), data(0, "cd"), start(0x1FFFE),
                      end_of_file}},
            IhexCase{"AlignCrlf", {"--align", "/L8", "/ROM=1005", "--crlf"}, letters(12),
                     {data(0x1005, "abc"), data(0x1008, "defghijk"), data(0x1010, "l"),
                      start(0x1005), end_of_file},
                     "\r\n"},
            // Multiples of 10 from address 0: 10004 and 1000E, and the
            // segment's end at 10000.
            IhexCase{"AlignLengthNoPowerOfTwo", {"--align", "--length=10", "/ROM=FFFB"},
                     letters(25),
                     {data(0xFFFB, "abcde"), upper(1), data(0, "fghi"),
                      data(4, letters(25).substr(9, 10)), data(14, letters(25).substr(19)),
                      start(0xFFFB), end_of_file}},
            IhexCase{"TopOfTheAddressSpace", {"/ROM=FFFFFFFC"}, "abcd",
                     {upper(0xFFFF), data(0xFFFC, "abcd"), start(0xFFFFFFFC), end_of_file}},
            IhexCase{"Padded", {"--pad=4", "/ROM=10001"}, "ab",
                     {upper(1), data(0, "\xFF" "ab\xFF"), start(0x10001), end_of_file}},
            IhexCase{"LengthMost", {"--length=255"}, letters(300),
                     {data(0, letters(300).substr(0, 255)), data(255, letters(300).substr(255)),
                      start(0), end_of_file}},
            IhexCase{"LengthOne", {"--length=1", "/ROM=FFFF"}, "ab",
                     {data(0xFFFF, "a"), upper(1), data(0, "b"), start(0xFFFF), end_of_file}}),
        ::testing::ValuesIn(record_paths)),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// Images of several pieces: each run starts its records anew, the upper
// address bits carry on across them; fill and crop as for S-records.
struct IhexImageCase {
  std::string name;
  std::map<std::string, std::string> files;  // in.bin among them
  std::vector<std::string> options;          // --ihex is added
  std::vector<std::string> lines;            // without their line ends
};

void PrintTo(const IhexImageCase& c, std::ostream* out) { *out << c.name; }

// Which streaming path writes an image's records, or where they go.
const std::vector<RecordPath> image_paths = {
    {"SingleThread", false, false, {}},
    {"WriterThread", false, false, environment_for({writer_thread_for_any_size})},
    {"Mapped", false, false, environment_for({mapped_for_any_size})},
    {"StandardOutput", false, true, {}},
};

class IntelHexImageTest
    : public ::testing::TestWithParam<std::tuple<IhexImageCase, RecordPath>> {};

TEST_P(IntelHexImageTest, WritesThePiecesInAddressOrder) {
  const auto& [c, path] = GetParam();
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  std::vector<std::string> arguments = {"in.bin",
                                        path.output_to_standard_output ? "/dev/stdout" : "OUT.HEX",
                                        "--ihex"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  ChildOptions options;
  options.environment = path.environment;
  const ChildResult result = run_kestrin(scratch, arguments, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err.find("kestrin:"), std::string::npos) << result.err;
  EXPECT_EQ(path.output_to_standard_output ? result.out : read_file(scratch / "OUT.HEX"),
            joined_lines(c.lines));
}

const std::string ff2 = "\xFF\xFF";

INSTANTIATE_TEST_SUITE_P(
    Images, IntelHexImageTest,
    ::testing::Combine(
        ::testing::Values(
            IhexImageCase{"AddedInputInAnotherSegment", {{"in.bin", letters(20)}, {"b.bin", "XYZ"}},
                          {"/ROM=FFF8", "--add=b.bin@20000"},
                          {data(0xFFF8, "abcdefgh"), upper(1), data(0, letters(20).substr(8)),
                           upper(2), data(0, "XYZ"), start(0xFFF8), end_of_file}},
            IhexImageCase{"RunsOfOneSegmentShareItsLine", {{"in.bin", "abc"}, {"b.bin", "XYZ"}},
                          {"/ROM=10100", "--add=b.bin@10200"},
                          {upper(1), data(0x100, "abc"), data(0x200, "XYZ"), start(0x10100),
                           end_of_file}},
            IhexImageCase{"RunStartsItsRecordsAnew", {{"in.bin", letters(6)}, {"b.bin", "XYZ"}},
                          {"/ROM=100", "--add=b.bin@107", "--length=4"},
                          {data(0x100, "abcd"), data(0x104, "ef"), data(0x107, "XYZ"),
                           start(0x100), end_of_file}},
            // One piece of one file: the mapped output takes it as a raw input.
            IhexImageCase{"CropOfOneInput", {{"in.bin", letters(20)}},
                          {"/ROM=1FFF0", "--crop=1FFFC-20008"},
                          {upper(1), data(0xFFFC, "mnop"), upper(2), data(0, "qrst"),
                           start(0x1FFF0), end_of_file}},
            IhexImageCase{"FillThenCrop", {{"in.bin", "abcd"}},
                          {"/ROM=100", "--fill-range=0-200", "--crop=FE-106"},
                          {data(0xFE, ff2 + "abcd" + ff2), start(0x100), end_of_file}},
            IhexImageCase{"CropToNothing", {{"in.bin", "abc"}, {"b.bin", "XYZ"}},
                          {"/ROM=100", "--add=b.bin@200", "--crop=300-400"},
                          {start(0x100), end_of_file}},
            IhexImageCase{"TopOfTheAddresses", {{"in.bin", "abc"}, {"b.bin", "XYZ"}},
                          {"/ROM=10", "--add=b.bin@FFFFFFFD", "--fill-range=FFFFFFF0-100000000",
                           "--crop=FFFFFFF8-100000000"},
                          {upper(0xFFFF), data(0xFFF8, std::string(5, '\xFF') + "XYZ"),
                           start(0x10), end_of_file}}),
        ::testing::ValuesIn(image_paths)),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// --verify reads an image's Intel HEX back run by run: as written, it
// passes; a changed byte fails the run and the old output stays.
TEST(IntelHexImageVerifyTest, ReadsTheRunsBack) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(100000, 29));
  write_file(scratch / "b.bin", random_bytes(3000, 30));
  const std::vector<std::string> arguments = {"in.bin", "OUT.HEX", "/O", "--ihex", "/ROM=FFF0",
                                              "--add=b.bin@30000", "--fill-range=30000-31000",
                                              "--verify"};
  ChildResult result = run_kestrin(scratch, arguments);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string good = read_file(scratch / "OUT.HEX");
  write_file(scratch / "OUT.HEX", "old");
  // A data digit in the added input's run.
  const std::uint64_t offset = good.find(":10000000", good.find(":02000004000300")) + 20;
  ChildOptions options;
  options.environment =
      environment_for({"KESTRIN_TEST_CORRUPT_OUTPUT=" + std::to_string(offset)});
  result = run_kestrin(scratch, arguments, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "kestrin: OUT.HEX: read back, the line at byte " +
                            std::to_string(good.rfind('\n', offset) + 1) +
                            " holds a wrong checksum\n");
  EXPECT_EQ(read_file(scratch / "OUT.HEX"), "old");
}

// Independent readers get the input back at its addresses, for each layout
// on each path of a regular file and from a pipe.
struct IhexLayout {
  std::string name;
  std::vector<std::string> options;
  std::uint32_t start;
  // With --pad: the readers get the padded data back.
  std::uint32_t pad = 0;
  char fill = '\xFF';
};

void PrintTo(const IhexLayout& c, std::ostream* out) { *out << c.name; }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// Python as Debian installs it, with its packages (python3-intelhex).
constexpr const char* system_python = "/usr/bin/python3";

class IntelHexInteropTest
    : public ::testing::TestWithParam<std::tuple<IhexLayout, ConversionPath>> {};

TEST_P(IntelHexInteropTest, ReadersGetTheInputBack) {
  ASSERT_NO_FATAL_FAILURE(assert_readers_installed());
  ASSERT_EQ(run_program(system_python, {"-c", "import intelhex"}).exit_status, 0)
      << "Python's intelhex not found: install the Debian package python3-intelhex";
  const auto& [layout, path] = GetParam();
  ScratchDirectory scratch;
  const std::string input = random_bytes(path.input_size, layout.start);
  write_file(scratch / "in.bin", input);
  std::vector<std::string> arguments = {"in.bin", "out.hex", "--ihex", "/ROM=" + hex(layout.start)};
  arguments.insert(arguments.end(), layout.options.begin(), layout.options.end());
  ChildOptions on_path;
  on_path.environment = environment_for(path.steering);
  const ChildResult converted = run_kestrin(scratch, arguments, on_path);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;

  ScratchDirectory piped;
  ChildOptions from_pipe;
  from_pipe.stdin_bytes = input;
  arguments[0] = "/dev/stdin";
  ASSERT_EQ(run_kestrin(piped, arguments, from_pipe).exit_status, 0);
  EXPECT_TRUE(read_file(piped / "out.hex") == read_file(scratch / "out.hex"))
      << "a pipe and a regular file give different records";

  std::uint32_t data_start = layout.start;
  std::string expected = input;
  if (layout.pad) {
    data_start = layout.start - layout.start % layout.pad;
    const std::size_t end = layout.start - data_start + input.size();
    expected = std::string(layout.start - data_start, layout.fill) + input +
               std::string((layout.pad - end % layout.pad) % layout.pad, layout.fill);
  }
  write_file(scratch / "expected.bin", expected);
  const std::string in_scratch = "cd '" + scratch.path() + "' && ";

  ASSERT_NO_FATAL_FAILURE(
      expect_readers_give(scratch, "out.hex", RecordFile::ihex, data_start, expected));

  // intelhex: one stretch of data at its address, and the entry.
  write_file(scratch / "read.py",
             "import sys\n"
             "from intelhex import IntelHex\n"
             "ih = IntelHex('out.hex')\n"
             "data = open('expected.bin', 'rb').read()\n"
             "begin, entry = int(sys.argv[1], 16), int(sys.argv[2], 16)\n"
             "if ih.segments() != [(begin, begin + len(data))]:\n"
             "    print('stretches', ih.segments()[:4])\n"
             "elif ih.tobinstr(begin, begin + len(data) - 1) != data:\n"
             "    print('other data')\n"
             "elif ih.start_addr != {'EIP': entry}:\n"
             "    print('entry', ih.start_addr)\n"
             "else:\n"
             "    print('same')\n");
  const ChildResult by_intelhex = run_program(
      "/bin/sh", {"-c", in_scratch + system_python + " read.py " + hex(data_start) + " " +
                            hex(layout.start)});
  ASSERT_EQ(by_intelhex.exit_status, 0) << by_intelhex.err;
  EXPECT_EQ(by_intelhex.out, "same\n");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IntelHexInteropTest,
    ::testing::Combine(
        ::testing::Values(IhexLayout{"Default", {}, 0},
                          IhexLayout{"AlignedCrlf255", {"--align", "--length=255", "--crlf"}, 0xFFF3},
                          IhexLayout{"EndingAtTheTop", {"/L32"}, 0xFFC00000},
                          IhexLayout{"Padded", {"--pad=256", "--fill=00", "--length=7"}, 0x80001234,
                                     256, '\0'}),
        ::testing::ValuesIn(conversion_paths)),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// --verify on each path: the output as without it; an output changed before
// it is read back fails the run with the write-failure text and the old
// output stays.
const VerifiedConversion verified_ihex = {
    {"--ihex", "/ROM=FFF3", "--crlf", "--align", "--pad=16", "--length=37"},
    "OUT.HEX",
    "good.hex",
    "Start=0000FFF3\n"};

class IntelHexVerifyTest : public ::testing::TestWithParam<ConversionPath> {};

TEST_P(IntelHexVerifyTest, ChangesNothingOfTheOutput) {
  expect_verify_changes_nothing(verified_ihex, GetParam(), 27);
}

INSTANTIATE_TEST_SUITE_P(Paths, IntelHexVerifyTest, ::testing::ValuesIn(conversion_paths),
                         path_name);

class IntelHexVerifyCorruptionTest
    : public ::testing::TestWithParam<std::tuple<Corruption, ConversionPath>> {};

TEST_P(IntelHexVerifyCorruptionTest, FailsAndKeepsTheOldOutput) {
  const auto& [corruption, path] = GetParam();
  expect_corruption_found(verified_ihex, corruption, path, 28);
}

INSTANTIATE_TEST_SUITE_P(
    Places, IntelHexVerifyCorruptionTest,
    ::testing::Combine(
        ::testing::Values(
            // A data digit of the first record, and of one in the middle.
            Corruption{"FirstData", [](const std::string&) { return 10; }, "a wrong checksum"},
            Corruption{"MiddleData",
                       [](const std::string& text) {
                         return text.find(":25", text.size() / 2) + 20;
                       },
                       "a wrong checksum"},
            // The colon of the first line.
            Corruption{"Colon", [](const std::string&) { return 0; }, "no Intel HEX record"},
            // The CR of a line end.
            Corruption{"LineEnd",
                       [](const std::string& text) { return text.find('\r', 100); },
                       "a line that does not end as it should"},
            // The start linear address record's last digit.
            Corruption{"StartAddress",
                       [](const std::string& text) { return text.rfind(":04000005") + 16; },
                       "a wrong checksum"}),
        ::testing::ValuesIn(conversion_paths)),
    corruption_on_path_name);

}  // namespace
}  // namespace kestrin::testing
