// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Images of several pieces: inputs added at their addresses, fill ranges,
// crop, and the layout options across the pieces, record by record on every
// path; and the same images read back by srec_cat and objcopy.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/readers.h"
#include "support/records.h"

namespace kestrin::testing {
namespace {

// Runs the converter as a child process on images built from several input files, and compares its
// records, its messages or what other readers get back with values built here. The parameterized
// tests cross a table of cases with image_paths, whose steering entries go into the child's
// environment. The large-image test and the two that damage the output loop over the same table,
// skip standard output and look at OUT.MOT. Inputs and outputs live in scratch directories, so the
// tests share just constant tables and strings. This helper gives the FF bytes expected where no
// --fill is named.
const std::string ff(std::size_t n) { return std::string(n, '\xFF'); }

// One row of the record table. The test writes the files, passes the options after the input and
// output names, and expects the lines in exactly this order.
struct ImageCase {
  std::string name;
  // Keyed by name inside the scratch directory. in.bin is the input on the command line; the other
  // files come in through --add options.
  std::map<std::string, std::string> files;  // in.bin among them
  std::vector<std::string> options;
  // The header stands here as out_mot_header in each case; the test swaps it when the records go
  // to standard output.
  std::vector<std::string> lines;  // without their line ends
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ImageCase. Failure messages then show the case's name instead of its raw contents.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// Where the records go and which streaming path writes them.
struct ImagePath {
  std::string name;
  // Environment entries for the child, turned into its environment by environment_for or
  // with_preloaded_library. An empty list leaves the choice of path to the program.
  std::vector<std::string> steering;
  // Makes the test read the child's captured output instead of OUT.MOT. Tests that need the file
  // skip such a path.
  bool to_standard_output = false;
};

// The order matters: ImageReadBackTest picks its paths by index, 0 and 1, so a new entry belongs
// behind those two.
const std::vector<ImagePath> image_paths = {
    {"SingleThread", {}},
    {"WriterThread", {writer_thread_for_any_size}},
    {"Mapped", {mapped_for_any_size}},
    {"StandardOutput", {}, true},
};

void PrintTo(const ImagePath& path, std::ostream* out) { *out << path.name; }

// 20 bytes are 0x14, so at /ROM=100 they fill 100 to 113. An input added at 114 touches them and
// one at 115 leaves a gap of one byte. They are also more than the 16 data bytes of a full record,
// so each such case splits them.
const std::string a20 = letters(20);  // abcdefghijklmnopqrst

// Combine supplies the pairs, so a case added to the table runs once for each entry of
// image_paths.
class ImageRecordsTest : public ::testing::TestWithParam<std::tuple<ImageCase, ImagePath>> {};

TEST_P(ImageRecordsTest, WritesThePiecesInAddressOrder) {
  const auto& [c, path] = GetParam();
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  std::vector<std::string> arguments = {"in.bin", path.to_standard_output ? "/dev/stdout" : "OUT.MOT"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  ChildOptions options;
  options.environment = environment_for(path.steering);
  const ChildResult result = run_kestrin(scratch, arguments, options);
  // A failed run ends the test here, as comparing its records would only hide the message on
  // standard error.
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // No warning: --fill beside --fill-range fills.
  EXPECT_EQ(result.err.find("kestrin:"), std::string::npos) << result.err;
  std::string expected;
  for (const std::string& record : c.lines) {
    // The S0 record carries the output's name, so the header differs between the two destinations
    // while the data records stay the same.
    expected += (record == out_mot_header && path.to_standard_output ? s0("/dev/stdout") : record) +
                "\n";
  }
  // The whole output is compared, so an extra record or a missing last line end fails as well.
  EXPECT_EQ(path.to_standard_output ? result.out : read_file(scratch / "OUT.MOT"), expected);
}

// Addresses in options are hexadecimal and a range's end is exclusive: F0-120 with data from 100
// to 116 gives 16 fill bytes before it and 9 behind, up to 11F. Crop 104-112 keeps 14 bytes, from
// offset 4. Padding to 16 turns 101 to 105 and 10A to 10C into one block: 1 + 5 + 4 + 3 + 3 bytes.
// The end record keeps the /ROM address even where an added piece lies lower or the crop removes
// everything. 100000000 is one past the last 32-bit address.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageRecordsTest,
    ::testing::Combine(
        ::testing::Values(
            ImageCase{"AddedInputAtItsAddress", {{"in.bin", a20}, {"b.bin", "XYZ"}},
                      {"/ROM=100", "--add=b.bin@200"},
                      {out_mot_header, s1(0x100, a20.substr(0, 16)), s1(0x110, "qrst"),
                       s1(0x200, "XYZ"), s9(0x100)}},
            ImageCase{"AddedBelowInputComesFirst", {{"in.bin", "abc"}, {"b.bin", "XYZ"}},
                      {"/ROM=100", "--add=b.bin@0x10"},
                      {out_mot_header, s1(0x10, "XYZ"), s1(0x100, "abc"), s9(0x100)}},
            ImageCase{"TouchingPiecesContinueOneRecord", {{"in.bin", a20}, {"b.bin", "XYZ"}},
                      {"/ROM=100", "--add=b.bin@114"},
                      {out_mot_header, s1(0x100, a20.substr(0, 16)), s1(0x110, "qrstXYZ"),
                       s9(0x100)}},
            ImageCase{"RecordNeverSpansAGap", {{"in.bin", a20}, {"b.bin", "XYZ"}},
                      {"/ROM=100", "--add=b.bin@115"},
                      {out_mot_header, s1(0x100, a20.substr(0, 16)), s1(0x110, "qrst"),
                       s1(0x115, "XYZ"), s9(0x100)}},
            ImageCase{"NameWithAtSign", {{"in.bin", "abc"}, {"b@2.bin", "XYZ"}},
                      {"--add=b@2.bin@8"}, {out_mot_header, s1(0, "abc"), s1(8, "XYZ"), s9(0)}},
            ImageCase{"EmptyAddedInputGivesNothing", {{"in.bin", "abc"}, {"b.bin", ""}},
                      {"--add=b.bin@1"}, {out_mot_header, s1(0, "abc"), s9(0)}},
            ImageCase{"FillRangeFillsGapsAndFlashEnd",
                      {{"in.bin", a20}, {"b.bin", "XYZ"}},
                      {"/ROM=100", "--add=b.bin@114", "--fill-range=F0-120", "--fill=00"},
                      {out_mot_header, s1(0xF0, std::string(16, '\0')), s1(0x100, a20.substr(0, 16)),
                       s1(0x110, "qrstXYZ" + std::string(9, '\0')), s9(0x100)}},
            ImageCase{"FillRangesRepeatedInFF", {{"in.bin", "ab"}},
                      {"/ROM=4", "--fill-range=0-2", "--fill-range=8-A"},
                      {out_mot_header, s1(0, ff(2)), s1(4, "ab"), s1(8, ff(2)), s9(4)}},
            ImageCase{"FillRangeAloneIsTheData", {{"in.bin", ""}},
                      {"--fill-range=FFF8-10000", "--fill=5A"},
                      {out_mot_header, s1(0xFFF8, std::string(8, '\x5A')), s9(0)}},
            ImageCase{"CropCutsTheInput", {{"in.bin", a20}},
                      {"/ROM=100", "--crop=104-112"},
                      {out_mot_header, s1(0x104, a20.substr(4, 14)), s9(0x100)}},
            ImageCase{"CropAfterFill", {{"in.bin", "abcd"}},
                      {"/ROM=100", "--fill-range=0-200", "--crop=FE-106"},
                      {out_mot_header, s1(0xFE, ff(2) + "abcd" + ff(2)), s9(0x100)}},
            ImageCase{"CropToNothing", {{"in.bin", a20}, {"b.bin", "XYZ"}},
                      {"/ROM=100", "--add=b.bin@200", "--crop=300-400", "--count"},
                      {out_mot_header, s5(0), s9(0x100)}},
            ImageCase{"PadEachRunRunsThatMeetJoin",
                      {{"in.bin", "abcde"}, {"b.bin", "XYZ"}, {"c.bin", "!"}},
                      {"/ROM=101", "--add=b.bin@10A", "--add=c.bin@131", "--pad=16"},
                      {out_mot_header, s1(0x100, ff(1) + "abcde" + ff(4) + "XYZ" + ff(3)),
                       s1(0x130, ff(1) + "!" + ff(14)), s9(0x101)}},
            ImageCase{"AlignInEachRun", {{"in.bin", letters(10)}, {"b.bin", "XYZ"}},
                      {"/ROM=103", "--add=b.bin@205", "--align", "/L8"},
                      {out_mot_header, s1(0x103, letters(5)), s1(0x108, letters(10).substr(5)),
                       s1(0x205, "XYZ"), s9(0x103)}},
            ImageCase{"LengthAndCountAcrossPieces", {{"in.bin", "abcde"}, {"b.bin", "XYZ"}},
                      {"--length=2", "--add=b.bin@5", "--count"},
                      {out_mot_header, s1(0, "ab"), s1(2, "cd"), s1(4, "eX"), s1(6, "YZ"), s5(4),
                       s9(0)}},
            ImageCase{"S3AtTheTopOfTheAddresses", {{"in.bin", "abc"}, {"b.bin", "XYZ"}},
                      {"/S3", "/ROM=10", "--add=b.bin@FFFFFFFD", "--fill-range=FFFFFFF0-100000000",
                       "--crop=FFFFFFF8-100000000"},
                      {out_mot_header, s3(0xFFFFFFF8, ff(5) + "XYZ"), s7(0x10)}}),
        ::testing::ValuesIn(image_paths)),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here and needs each name to be
      // unique, so case and path names must keep to that.
      return std::get<ImageCase>(info.param).name + "_" + std::get<ImagePath>(info.param).name;
    });

// A large image of several pieces with fill between them: every path gives
// the same bytes, records across the writer thread's blocks included, and
// --verify reads each back.
TEST(ImagePathsTest, LargeImageSameOnEveryPath) {
  // One directory serves all the paths, so the inputs are written once and each run after the
  // first finds an existing OUT.MOT; hence /O among the options.
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes((5u << 20) + 7, 41));
  write_file(scratch / "b.bin", random_bytes(100003, 42));
  // The input ends before 850000A and the added one before 86186B4, so the range puts fill in
  // front (19 bytes), between them and behind. The image is 0x700010 bytes, 7 MiB and 16.
  const std::vector<std::string> options = {"/S3", "/ROM=8000003", "--add=b.bin@8600011",
                                            "--fill-range=7FFFFF0-8700000", "--verify", "/O"};
  std::string first;
  for (const ImagePath& path : image_paths) {
    if (path.to_standard_output) continue;
    SCOPED_TRACE(path.name);
    std::vector<std::string> arguments = {"in.bin", "OUT.MOT"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ChildOptions child;
    child.environment = environment_for(path.steering);
    const ChildResult result = run_kestrin(scratch, arguments, child);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string records = read_file(scratch / "OUT.MOT");
    // The first path's records become the reference; its own comparison below holds trivially, and
    // the later paths are measured against it.
    if (first.empty()) first = records;
    // A plain truth check keeps megabytes of records out of the failure message, which EXPECT_EQ
    // would print.
    EXPECT_TRUE(records == first);
  }
}

// srec_cat and objcopy read the image back: its pieces at their addresses,
// the gaps between them empty (objcopy's binary has zeros there).
struct ReadBackCase {
  std::string name;
  std::vector<std::string> options;
  std::uint32_t first;  // the lowest address of the data
  // The bytes from `first` on as objcopy writes them, given the inputs.
  std::string (*expected)(const std::string& a, const std::string& b, const std::string& c);
};

void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.name; }

// Pairs a case with a path as above, but judges the records by what independent tools decode, not
// by their text.
class ImageReadBackTest : public ::testing::TestWithParam<std::tuple<ReadBackCase, ImagePath>> {};

TEST_P(ImageReadBackTest, ReadersGetThePiecesBack) {
  // A missing tool fails the test rather than skipping it, so a machine without the readers cannot
  // pass unnoticed.
  ASSERT_TRUE(on_path("srec_cat")) << "srec_cat not found: install the Debian package srecord";
  ASSERT_TRUE(on_path("objcopy")) << "objcopy not found: install the Debian package binutils";
  const auto& [c, path] = GetParam();
  ScratchDirectory scratch;
  // The sizes are part of the cases: 3000 is 0xBB8, 500 is 0x1F4 and 77 is 0x4D, and the addresses
  // in the options are chosen to fit them. Change one and the pieces may overlap or part.
  const std::string a = random_bytes(3000, 51), b = random_bytes(500, 52), c77 = random_bytes(77, 53);
  write_file(scratch / "in.bin", a);
  write_file(scratch / "b.bin", b);
  write_file(scratch / "c.bin", c77);
  std::vector<std::string> arguments = {"in.bin", "out.mot", "/S3"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  ChildOptions options;
  options.environment = environment_for(path.steering);
  const ChildResult converted = run_kestrin(scratch, arguments, options);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  // The expected bytes are built from the inputs alone, without looking at the converter's output.
  const std::string data = c.expected(a, b, c77);
  expect_readers_give(scratch, "out.mot", RecordFile::srec, c.first, data);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageReadBackTest,
    ::testing::Combine(
        ::testing::Values(
            ReadBackCase{"SparseApart", {"/ROM=100", "--add=b.bin@8000", "--add=c.bin@7FB3"}, 0x100,
                         [](const std::string& a, const std::string& b, const std::string& c) {
                           // The input ends at 100 + BB8 = CB8, so 0x72FB zeros reach 7FB3. The 77
                           // bytes of c.bin end exactly at 8000, where b.bin starts, so the two
                           // follow without a gap although they were added in the other order.
                           std::string data = a + std::string(0x7FB3 - 0x100 - a.size(), '\0');
                           return data + c + b;
                         }},
            ReadBackCase{"FilledAndCropped",
                         {"/ROM=1003", "--add=b.bin@2000", "--add=c.bin@1BBB", "--length=250",
                          "--fill-range=1000-3000", "--fill=EE", "--crop=1001-2F00", "--align"},
                         0x1001,
                         [](const std::string& a, const std::string& b, const std::string& c) {
                           // The crop starts two bytes below the input, which gives two fill
                           // bytes. The input then ends at 1003 + BB8 = 1BBB, just where c.bin
                           // begins.
                           std::string data = std::string(2, '\xEE') + a + c;
                           // data.size() counts from 1001, so target minus 1001 minus size is the
                           // fill still needed: FFF - C07 = 3F8 bytes up to 2000. The subtraction
                           // is unsigned and would wrap if the pieces already reached past the
                           // target.
                           data += std::string(0x2000 - 0x1001 - data.size(), '\xEE') + b;
                           // The same sum up to the crop's end: 1EFF - 11F3 = D0C fill bytes. The
                           // fill range runs on to 3000, but the crop cuts it at 2F00.
                           return data + std::string(0x2F00 - 0x1001 - data.size(), '\xEE');
                         }}),
        ::testing::Values(image_paths[0], image_paths[1])),
    [](const auto& info) {
      return std::get<ReadBackCase>(info.param).name + "_" + std::get<ImagePath>(info.param).name;
    });

// An image reads its inputs at any offset: a pipe is refused before the
// output is touched.
TEST(ImagePathsTest, PipeInputRefused) {
  ScratchDirectory scratch;
  write_file(scratch / "b.bin", "XYZ");
  // With /O given, this file would be open to replacement, so its unchanged content shows that the
  // refusal came first.
  write_file(scratch / "OUT.MOT", "old");
  ChildOptions options;
  options.stdin_bytes = "abc";
  const ChildResult result =
      run_kestrin(scratch, {"/dev/stdin", "OUT.MOT", "/O", "--add=b.bin@100"}, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "kestrin: /dev/stdin: --elf, --add, --add-elf, --fill-range, --crop and --crc read "
            "the input at any offset; convert a regular file\n");
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

// --verify reads the image back: a changed byte of the output fails the
// run on each path and keeps the old output.
TEST(ImagePathsTest, VerifyFindsAChangedByte) {
  for (const ImagePath& path : image_paths) {
    if (path.to_standard_output) continue;
    SCOPED_TRACE(path.name);
    // Each path needs a fresh directory, since the check at the end relies on OUT.MOT starting out
    // as the old content.
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", "abcd");
    write_file(scratch / "b.bin", "XYZ");
    write_file(scratch / "OUT.MOT", "old");
    std::vector<std::string> steering = path.steering;
    // The first data digit of the record at 0200 (behind S0 and one record).
    const std::size_t offset = out_mot_header.size() + 1 + s1(0x100, "abcd").size() + 1 + 8;
    // The offset counts characters from the start of the output, with one line end per record. The
    // 8 skips S1, two count digits and four address digits, so the change hits data and the
    // record's checksum no longer fits.
    steering.push_back("KESTRIN_TEST_CORRUPT_OUTPUT=" + std::to_string(offset));
    ChildOptions options;
    options.environment = with_preloaded_library(steering);
    const ChildResult result = run_kestrin(
        scratch, {"in.bin", "OUT.MOT", "/O", "/ROM=100", "--add=b.bin@200", "--verify"}, options);
    EXPECT_EQ(result.exit_status, 1);
    // The message names the start of the damaged line, not the changed byte, so the 8 characters
    // come off again.
    EXPECT_EQ(result.err, "kestrin: OUT.MOT: read back, the line at byte " +
                              std::to_string(offset - 8) + " holds a wrong checksum\n");
    EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
  }
}

// A well-formed record planted in an image's output (a right checksum): one
// in the gap between the runs, or one with other data, fails the run on
// each path and keeps the old output.
TEST(ImagePathsTest, VerifyFindsAPlantedRecord) {
  struct Planted {
    std::string name;
    std::string record;  // in place of the record at 0200
    // The end of the expected message; it differs by plant, because each breaks a different rule
    // of the read-back.
    std::string finding;
  };
  // 0180 lies between the input's end at 0104 and b.bin at 0200, so only the address is wrong. The
  // second record has the right address and length, so only comparing with the input can tell it
  // apart.
  const std::vector<Planted> plants = {
      {"InTheGap", s1(0x180, "XYZ"), "a record at an address out of sequence"},
      {"OtherData", s1(0x200, "XYy"), "data that differs from the input"},
  };
  // The record at 0200, behind S0 and one record.
  const std::size_t offset = out_mot_header.size() + 1 + s1(0x100, "abcd").size() + 1;
  for (const Planted& planted : plants) {
    for (const ImagePath& path : image_paths) {
      if (path.to_standard_output) continue;
      SCOPED_TRACE(planted.name + " " + path.name);
      ScratchDirectory scratch;
      write_file(scratch / "in.bin", "abcd");
      write_file(scratch / "b.bin", "XYZ");
      write_file(scratch / "OUT.MOT", "old");
      std::vector<std::string> steering = path.steering;
      // The value is offset, length and new text, separated by commas. Both plants hold three data
      // bytes like the record they replace, 16 characters each, so the lines behind them do not
      // move.
      steering.push_back("KESTRIN_TEST_REPLACE_OUTPUT=" + std::to_string(offset) + "," +
                         std::to_string(s1(0x200, "XYZ").size()) + "," + planted.record);
      ChildOptions options;
      options.environment = with_preloaded_library(steering);
      const ChildResult result = run_kestrin(
          scratch, {"in.bin", "OUT.MOT", "/O", "/ROM=100", "--add=b.bin@200", "--verify"}, options);
      EXPECT_EQ(result.exit_status, 1);
      // Here the offset already is the start of the line, so it appears in the message unchanged.
      EXPECT_EQ(result.err, "kestrin: OUT.MOT: read back, the line at byte " +
                                std::to_string(offset) + " holds " + planted.finding + "\n");
      EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
    }
  }
}

}  // namespace
}  // namespace kestrin::testing
