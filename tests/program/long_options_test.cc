// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The layouts the long options ask for, record by record, on every path: a
// small regular file on one thread, the same through the mapped output, a
// pipe through the writer thread, and standard output as the output. The
// expected lines are built here field by field, with their own checksums.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/cp932.h"
#include "support/program.h"
#include "support/record_paths.h"
#include "support/records.h"
#include "support/verify_runs.h"

namespace kestrin::testing {
namespace {

// Runs the program in scratch directories and compares exit status, console text, error text and
// output bytes with expectations. The layout table is crossed with the record paths: a case goes
// through convert_on_path, and its joined lines are compared with the records that come back. The
// count tests use one-byte records to sit on either side of the largest count. The --verify tests
// share verified_srec, whose options fix the order and shape of the lines. The helpers that find,
// rewrite and replace records depend on that shape, so a change to its options has to be carried
// through to them.
struct OptionCase {
  std::string name;
  std::vector<std::string> options;
  std::string input;
  std::vector<std::string> lines;  // without their line ends
  // Handed to joined_lines together with `lines`; the cases with --crlf set it to "\r\n". A case
  // that gives `fill` has to give this too, as aggregate initialisation goes by position, so
  // CountAbove65535InS6 spells out the default.
  std::string line_end = "\n";
  // Fills a large case's input and lines when the case runs, not in every
  // process that holds the table.
  void (*fill)(OptionCase&) = nullptr;
};

// GoogleTest finds this through argument-dependent lookup when it prints a parameter, so a failure
// names the case instead of dumping the struct. It has to stay in the namespace of OptionCase to
// be found.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

std::string joined(const OptionCase& c) { return joined_lines(c.lines, c.line_end); }

// Equal, or where the first line that differs is: large outputs, whose
// whole difference would be too long to show.
::testing::AssertionResult same_text(const std::string& got, const std::string& expected) {
  // The offsets below are worked out for unequal texts only, so equal ones leave here.
  if (got == expected) return ::testing::AssertionSuccess();
  // Ends as the first differing byte, or as the length of the shorter text where one is the
  // beginning of the other. It is thus never past the end of either.
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  // The search starts one byte before the difference, so a line feed that itself differs counts as
  // part of its line. With expected "ab\ncd\n" and got "ab\ncX\n", `at` is 4, the line feed is
  // found at 2 and the excerpt starts at 3, with "cd" against "cX".
  const std::size_t line = expected.rfind('\n', at == 0 ? 0 : at - 1);
  // A difference at byte 0 has no line before it, and is kept apart because rfind from 0 would
  // still match a leading line feed. `from` is at most `at`, so both substr calls stay in range,
  // and the bytes before `at` are equal, so one offset serves both texts.
  const std::size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
  return ::testing::AssertionFailure()
         << "first difference at byte " << at << ": got \"" << got.substr(from, 80)
         << "\", expected \"" << expected.substr(from, 80) << "\"";
}

// Crosses each option case with each record path, so a case states its expected lines once and has
// to hold however the bytes travel.
class LongOptionRecordsTest
    : public ::testing::TestWithParam<std::tuple<OptionCase, RecordPath>> {};

TEST_P(LongOptionRecordsTest, WritesTheLayoutAskedFor) {
  // A copy, because GetParam() gives a const reference and `fill` writes to the case.
  OptionCase c = std::get<0>(GetParam());
  // Has to come before the run: a filled case has empty input and no lines until then. For the
  // other cases the pointer is null.
  if (c.fill) c.fill(c);
  const RecordPath& path = std::get<1>(GetParam());
  ScratchDirectory scratch;
  const RecordRun run = convert_on_path(scratch, path, c.input, "OUT.MOT", c.options);
  // An ASSERT, so a failed run shows its error text and stops before the records are compared.
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  if (path.output_to_standard_output) {
    // The S0 record names the output as typed.
    OptionCase to_standard_output = c;
    // Only the default header depends on the output's name. A case with --header or --no-header
    // starts with another line and is compared as it stands. The empty check guards front().
    if (!c.lines.empty() && c.lines.front() == out_mot_header) {
      to_standard_output.lines.front() = s0("/dev/stdout");
    }
    EXPECT_TRUE(same_text(run.records, joined(to_standard_output)));
  } else {
    EXPECT_TRUE(same_text(run.records, joined(c)));
  }
}

// 65,536 one-byte records: the first count that needs S6.
void fill_s6_case(OptionCase& c) {
  // One byte for each record, which holds only with the --length=1 of the case that uses this
  // function.
  c.input = std::string(65536, 'x');
  c.lines.push_back(out_mot_header);
  // The last address is 65535, or FFFF, which still fits the two address bytes of S1. The data
  // records therefore stay S1 although their count, 65536 or 10000 in hexadecimal, no longer fits
  // the two bytes of S5.
  for (std::uint32_t address = 0; address < 65536; ++address) c.lines.push_back(s1(address, "x"));
  c.lines.push_back(s6(65536));
  c.lines.push_back(s9(0));
}

// /ROM is hexadecimal, --length decimal. A record's one-byte count covers address, data and
// checksum, so the longest data is 255 - 2 - 1 = 252 bytes in S1 and 255 - 4 - 1 = 250 in S3.
// Alignment is to multiples of the length: 25 bytes from 7 at length 10 split into 3, 10, 10 and
// 2. Padding moves the data, not the start address: four bytes from 1 with --pad=4 fill 0 to 7,
// while S9 keeps 1. With /C, 04 + 78 = 7C gives the two's complement 84.
INSTANTIATE_TEST_SUITE_P(
    Options, LongOptionRecordsTest,
    ::testing::Combine(
        ::testing::Values(
            OptionCase{"Crlf", {"--crlf"}, "abc",
                       {out_mot_header, s1(0, "abc"), s9(0)}, "\r\n"},
            OptionCase{"CrlfTwosComplement", {"--crlf", "/C", "--header=x"}, "abc",
                       {"S00400007884", "S1060000616263D4", "S9030000FD"}, "\r\n"},
            OptionCase{"LengthOne", {"--length=1"}, "abc",
                       {out_mot_header, s1(0, "a"), s1(1, "b"), s1(2, "c"), s9(0)}},
            OptionCase{"LengthS1Most", {"--length=252"}, letters(300),
                       {out_mot_header, s1(0, letters(300).substr(0, 252)),
                        s1(252, letters(300).substr(252)), s9(0)}},
            OptionCase{"LengthS3Most", {"/S3", "--length=250", "/ROM=10"}, letters(251),
                       {out_mot_header, s3(0x10, letters(250)), s3(0x10 + 250, letters(251).substr(250)), s7(0x10)}},
            // --length stands in place of /L, before or behind it.
            OptionCase{"LengthBeforeL", {"--length=3", "/L8"}, "abcd",
                       {out_mot_header, s1(0, "abc"), s1(3, "d"), s9(0)}},
            OptionCase{"LengthBehindL", {"/L8", "--length=3"}, "abcd",
                       {out_mot_header, s1(0, "abc"), s1(3, "d"), s9(0)}},
            OptionCase{"AlignFirstRecordEndsAtBoundary", {"--align", "/L8", "/ROM=1005"},
                       letters(20),
                       {out_mot_header, s1(0x1005, letters(3)),
                        s1(0x1008, letters(20).substr(3, 8)),
                        s1(0x1010, letters(20).substr(11, 8)), s1(0x1018, letters(20).substr(19)),
                        s9(0x1005)}},
            OptionCase{"AlignShortInputEndsBeforeBoundary", {"--align", "/ROM=3", "--length=8"},
                       "ab", {out_mot_header, s1(3, "ab"), s9(3)}},
            OptionCase{"AlignOnBoundaryChangesNothing", {"--align", "/L8", "/ROM=10"},
                       letters(10),
                       {out_mot_header, s1(0x10, letters(8)), s1(0x18, "ij"), s9(0x10)}},
            OptionCase{"AlignLengthNoPowerOfTwo", {"--align", "--length=10", "/ROM=7"},
                       letters(25),
                       {out_mot_header, s1(7, letters(3)), s1(10, letters(25).substr(3, 10)),
                        s1(20, letters(25).substr(13, 10)), s1(30, letters(25).substr(23)),
                        s9(7)}},
            OptionCase{"PadBothEnds", {"--pad=4", "/ROM=1"}, "abcd",
                       {out_mot_header, s1(0, "\xFF" "abcd\xFF\xFF\xFF"), s9(1)}},
            OptionCase{"PadWithFill", {"--pad=8", "--fill=0", "/ROM=13", "/L8"}, "abc",
                       {out_mot_header, s1(0x10, std::string(3, '\0') + "abc" + std::string(2, '\0')),
                        s9(0x13)}},
            OptionCase{"PadFillInLowerCase", {"--fill=a5", "--pad=2", "/ROM=1"}, "a",
                       {out_mot_header, s1(0, "\xA5" "a"), s9(1)}},
            OptionCase{"PadAlreadyOnBoundary", {"--pad=4", "/ROM=4"}, "abcd",
                       {out_mot_header, s1(4, "abcd"), s9(4)}},
            OptionCase{"PadEmptyInputHasNoData", {"--pad=16", "/ROM=3"}, "",
                       {out_mot_header, s9(3)}},
            OptionCase{"PadLargerThanARecord", {"--pad=64", "/ROM=30", "/L16"}, "ab",
                       {out_mot_header, s1(0, std::string(16, '\xFF')),
                        s1(16, std::string(16, '\xFF')), s1(32, std::string(16, '\xFF')),
                        s1(48, "ab" + std::string(14, '\xFF')), s9(0x30)}},
            OptionCase{"Count", {"--count"}, "abc", {out_mot_header, s1(0, "abc"), s5(1), s9(0)}},
            OptionCase{"CountEmptyInput", {"--count"}, "", {out_mot_header, s5(0), s9(0)}},
            OptionCase{"CountAbove65535InS6", {"--length=1", "--count"}, "", {}, "\n",
                       fill_s6_case},
            OptionCase{"HeaderText", {"--header=boot v1"}, "abc",
                       {s0("boot v1"), s1(0, "abc"), s9(0)}},
            OptionCase{"HeaderEmpty", {"--header="}, "abc", {s0(""), s1(0, "abc"), s9(0)}},
            OptionCase{"HeaderLongest", {"--header=" + letters(252)}, "abc",
                       {s0(letters(252)), s1(0, "abc"), s9(0)}},
            OptionCase{"HeaderEightBitBytes", {"--header=\x83\x65=x"}, "abc",
                       {s0("\x83\x65=x"), s1(0, "abc"), s9(0)}},
            OptionCase{"NoHeader", {"--no-header"}, "abc", {s1(0, "abc"), s9(0)}},
            OptionCase{"NoHeaderBehindHeader", {"--header=x", "--no-header"}, "abc",
                       {s1(0, "abc"), s9(0)}},
            OptionCase{"Strict", {"--strict"}, "abc", {out_mot_header, s1(0, "abc"), s9(0)}},
            OptionCase{"AllTogether",
                       {"--crlf", "/S3", "--align", "--pad=4", "--length=4", "--count",
                        "--header=fw", "/ROM=1002"},
                       letters(7),
                       {s0("fw"), s3(0x1000, "\xFF\xFF" + letters(2)), s3(0x1004, letters(7).substr(2, 4)),
                        s3(0x1008, letters(7).substr(6) + "\xFF\xFF\xFF"), s5(3), s7(0x1002)},
                       "\r\n"}),
        ::testing::ValuesIn(record_paths)),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in these names and wants each to be
      // unique within the suite, so a new case or path needs a distinct name of such characters.
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// More data records than an S6 record counts: a regular input is refused
// before the output is touched, a pipe once the count is passed.
const std::string count_refused =
    "kestrin: in.bin: the data takes more than 16777215 records, more than a count record holds; "
    "use a longer --length or leave out --count\n";

TEST(CountLimitTest, RegularInputRefusedBeforeOutputIsTouched) {
  ScratchDirectory scratch;
  // At --length=1 each byte takes a record of its own, so 16777216 bytes need one more than the
  // three-byte count of S6 can hold, FFFFFF or 16777215.
  write_file(scratch / "in.bin", std::string(16777216, 'x'));
  write_file(scratch / "OUT.MOT", "old");
  // No /O: the question would come first, were the output touched.
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT", "/S3", "--length=1", "--count"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, console_bytes(cp932("出力ファイルに書き込めません。\n")));
  EXPECT_EQ(result.err, count_refused);
  // The old text still being there shows that the refusal came before the file was truncated or
  // replaced.
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

// The other side of the limit: 16777215 records, the largest count that S6 can state, have to
// pass. Together with the test above, this pins the comparison to the exact record.
TEST(CountLimitTest, LastCountedRecordIsAccepted) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", std::string(16777215, 'x'));
  // The records go to /dev/null because only the exit status matters here; one-byte S3 records
  // make an output many times the size of the input.
  const ChildResult result =
      run_kestrin(scratch, {"in.bin", "/dev/null", "/O", "/S3", "--length=1", "--count"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
}

// Here the length of the input is not known in advance, so the excess can only show while the data
// is being read. The error is the same as for a regular file except for the input's name.
TEST(CountLimitTest, PipeRefusedOnceTheCountIsPassed) {
  ScratchDirectory scratch;
  ChildOptions options;
  options.stdin_bytes = std::string(16777216, 'x');
  const ChildResult result =
      run_kestrin(scratch, {"/dev/stdin", "/dev/null", "/O", "/S3", "--length=1", "--count"}, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, console_bytes(cp932("出力ファイルに書き込めません。\n")));
  EXPECT_EQ(result.err,
            "kestrin: /dev/stdin: the data takes more than 16777215 records, more than a count "
            "record holds; use a longer --length or leave out --count\n");
}

// --verify on each path of a regular input: the output is the same as
// without it; an output changed before it is read back fails the run with
// the write-failure text, and the old output stays.
class VerifyTest : public ::testing::TestWithParam<ConversionPath> {};

// With --pad=16 the data begins at 1000, below the start address 1003, and with --align its first
// record ends at the next multiple of 37. That is 4107, so the first record has 11 bytes and the
// ones behind it 37 until the last. The lines are S0, the S3 records, one count record and S7,
// each ended by CR LF; the offsets and line numbers in the tables below count on this.
const VerifiedConversion verified_srec = {
    {"/S3", "/ROM=1003", "--crlf", "--align", "--pad=16", "--length=37", "--count"},
    "OUT.MOT",
    "good.mot",
    "Start=00001003\n"};

TEST_P(VerifyTest, ChangesNothingOfTheOutput) {
  expect_verify_changes_nothing(verified_srec, GetParam(), 25);
}

// The offset of the `n`th line (0: the first) of `text`.
std::uint64_t line_offset(const std::string& text, std::size_t n) {
  // Steps past one line feed in each round. `text` has to hold at least `n` of them: find would
  // otherwise return npos, and adding 1 wraps that to 0.
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
  return at;
}

// Crosses each place of damage with each conversion path. A Corruption is a name, a function that
// picks the byte offset from the output's text, and the finding expected in the error.
class VerifyCorruptionTest
    : public ::testing::TestWithParam<std::tuple<Corruption, ConversionPath>> {};

TEST_P(VerifyCorruptionTest, FailsAndKeepsTheOldOutput) {
  const auto& [corruption, path] = GetParam();
  expect_corruption_found(verified_srec, corruption, path, 26);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VerifyTest, ::testing::ValuesIn(conversion_paths), path_name);

// A record is two characters of type, two of count, the address and then the data. The address
// takes four digits in S0 and eight in S3, so data begins at offset 8 in the header and at 12 in a
// data record; 13 is the second digit of the first data byte. The third line starts right behind a
// CR LF, so two bytes before it is the carriage return of the data record above.
INSTANTIATE_TEST_SUITE_P(
    Places, VerifyCorruptionTest,
    ::testing::Combine(
        ::testing::Values(
            // The header's first data digit: its checksum no longer fits.
            Corruption{"Header", [](const std::string&) { return 8; }, "a wrong checksum"},
            // A data digit of the first data record, and of one in the middle.
            Corruption{"FirstData",
                       [](const std::string& text) { return line_offset(text, 1) + 13; },
                       "a wrong checksum"},
            Corruption{"MiddleData",
                       [](const std::string& text) {
                         // Goes from the middle of the text to the start of the next line. Offset
                         // 20 is 8 digits into the data, which begins at 12, and so the first
                         // digit of the fifth data byte; the line found there needs at least five.
                         return text.find('\n', text.size() / 2) + 1 + 20;
                       },
                       "a wrong checksum"},
            // The line end of a data record.
            Corruption{"LineEnd",
                       [](const std::string& text) { return line_offset(text, 3) - 2; },
                       "a line that does not end as it should"},
            // The count record's number.
            Corruption{"Count",
                       [](const std::string& text) {
                         // The text ends in a line feed, so the inner search starts one byte
                         // before it and finds the end of the count record. The outer search finds
                         // the end of the line before that, and adding 1 gives the start of the
                         // count record. Its number begins at offset 4, so 5 is the number's
                         // second digit.
                         return text.rfind('\n', text.rfind('\n', text.size() - 2) - 1) + 1 + 5;
                       },
                       "a wrong checksum"}),
        ::testing::ValuesIn(conversion_paths)),
    corruption_on_path_name);

// A well-formed record planted in the output before it is read back (its
// checksums right, its content wrong), or one taken out: the run fails with
// what is wrong and where, and keeps the old output. Each path's output of
// about 10 MiB is read back in two ranges where two cores serve; a record
// taken out where the second begins leaves a gap between them.
struct Planting {
  // Offset and length mark whole lines, or several adjoining ones, so the text around the
  // replacement stays well formed. An empty `text` takes the lines out.
  std::uint64_t offset;
  std::uint64_t length;
  std::string text;    // in place of the `length` bytes at `offset`
  // Often equal to `offset`, but not where the planted text is valid by itself and only a later
  // record gives it away, as in RecordSplit.
  std::uint64_t line;  // where reading back finds it
};

// `plant` works its place out from a real output, because offsets and line counts differ with the
// input size of each path. `finding` is the end of the error message, behind the words "holds".
struct PlantedRecord {
  std::string name;
  std::function<Planting(const std::string& output)> plant;
  std::string finding;
};

void PrintTo(const PlantedRecord& c, std::ostream* out) { *out << c.name; }

// The offsets of the lines of `text`, and that of its end.
std::vector<std::uint64_t> line_starts(const std::string& text) {
  // In a text that ends with a line feed the last entry is the text's size. The number of lines is
  // then the vector's size less one, and starts[n + 1] exists for each line `n`, which line_of and
  // replaced rely on.
  std::vector<std::uint64_t> starts = {0};
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    starts.push_back(at + 1);
  }
  return starts;
}

// Line `n` of `text` with its line end.
std::string line_of(const std::string& text, std::size_t n) {
  const std::vector<std::uint64_t> starts = line_starts(text);
  return text.substr(starts[n], starts[n + 1] - starts[n]);
}

// A record line (CR LF ended) written again with `change` made to its
// address and data, its checksum right.
std::string rewritten(const std::string& record,
                      const std::function<void(std::uint32_t&, std::string&)>& change) {
  // The type decides the width of the address: three bytes for S2, S6 and S8, four for S3 and S7,
  // two for the others. In S5 and S6 this field is the number of records, so `change` receives the
  // count as its address.
  const char type = record[1];
  const int address_bytes = type == '2' || type == '6' || type == '8' ? 3
                            : type == '3' || type == '7'              ? 4
                                                                      : 2;
  // The count covers the address, the data and the checksum byte, so the loop reads count -
  // address_bytes - 1 data bytes. An S1 record with count 6 has 6 - 2 - 1 = 3. The old checksum is
  // left out.
  const std::size_t count = std::stoul(record.substr(2, 2), nullptr, 16);
  std::uint32_t address = static_cast<std::uint32_t>(
      std::stoul(record.substr(4, 2 * static_cast<std::size_t>(address_bytes)), nullptr, 16));
  std::string data;
  for (std::size_t i = 0; i + 1 + static_cast<std::size_t>(address_bytes) < count; ++i) {
    data += static_cast<char>(std::stoul(
        record.substr(4 + 2 * static_cast<std::size_t>(address_bytes) + 2 * i, 2), nullptr, 16));
  }
  change(address, data);
  // Count and checksum are made anew from the changed values, so `change` may also shorten the
  // data. The line end is fixed as CR LF and fits only outputs written with --crlf.
  return line(type, address_bytes, address, data) + "\r\n";
}

// Record `n` replaced by `text`.
Planting replaced(const std::string& output, std::size_t n, const std::string& text) {
  const std::vector<std::uint64_t> starts = line_starts(output);
  // The finding is expected at the start of the replaced line. That also holds when `text` is
  // empty, as the following record then moves up to this offset.
  return {starts[n], starts[n + 1] - starts[n], text, starts[n]};
}

// Crosses each planted record with each conversion path, so that the content checks are tried on
// each way of writing the output.
class VerifyPlantedRecordTest
    : public ::testing::TestWithParam<std::tuple<PlantedRecord, ConversionPath>> {};

TEST_P(VerifyPlantedRecordTest, FailsAndKeepsTheOldOutput) {
  const auto& [planted, path] = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(path.input_size, 27));
  ChildOptions options;
  options.environment = environment_for(path.steering);
  std::vector<std::string> arguments = {"in.bin", "good.mot"};
  arguments.insert(arguments.end(), verified_srec.layout.begin(), verified_srec.layout.end());
  // This first run has no --verify and no replacement. It only supplies real records for `plant`
  // to work on, and an ASSERT stops the test if there are none.
  ASSERT_EQ(run_kestrin(scratch, arguments, options).exit_status, 0);
  const Planting planting = planted.plant(read_file(scratch / "good.mot"));

  // An existing output, so that the last check can tell whether the failed run left it alone. It
  // also makes /O necessary below.
  write_file(scratch / "OUT.MOT", "old");
  arguments[1] = "OUT.MOT";
  arguments.push_back("/O");
  arguments.push_back("--verify");
  // A copy, as the path belongs to the shared parameter table and this run adds a variable of its
  // own.
  std::vector<std::string> steering = path.steering;
  // Offset, length and text are separated by commas, with the text last. The planted text is
  // hexadecimal records and line ends, so it holds neither a comma nor a null byte, which an
  // environment variable could not carry.
  steering.push_back("KESTRIN_TEST_REPLACE_OUTPUT=" + std::to_string(planting.offset) + "," +
                     std::to_string(planting.length) + "," + planting.text);
  options.environment = with_preloaded_library(steering);
  const ChildResult result = run_kestrin(scratch, arguments, options);
  EXPECT_EQ(result.exit_status, 1);
  // The start address is still printed before the failure, because reading back comes after the
  // conversion itself.
  EXPECT_EQ(result.out, console_bytes(cp932("Start=00001003\n出力ファイルに書き込めません。\n")));
  EXPECT_EQ(result.err, "kestrin: OUT.MOT: read back, the line at byte " +
                            std::to_string(planting.line) + " holds " + planted.finding + "\n");
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Places, VerifyPlantedRecordTest,
    ::
        testing::Combine(::testing::Values(PlantedRecord{"DataChanged",
                                                         [](const std::string& output) {
                                                           return replaced(
                                                               output, 2,
                                                               rewritten(line_of(output, 2),
                                                                         [](std::uint32_t&,
                                                                            std::string& data) {
                                                                           // Flipping one bit is sure to change the byte,
                                                                           // whatever the random input put there; a fixed value
                                                                           // could happen to equal it.
                                                                           data[3] ^= 1;
                                                                         }));
                                                         },
                                                         "data that differs from the input"},
                                           PlantedRecord{"RecordsSwapped",
                                                         [](const std::string& output) {
                                                           Planting planting = replaced(
                                                               output, 2, line_of(output, 3));
                                                           planting.length +=
                                                               line_of(output, 3).size();
                                                           planting.text += line_of(output, 2);
                                                           return planting;
                                                         },
                                                         "a record at an address out of sequence"},
                                           PlantedRecord{"LastDataRecordLost",
                                                         [](const std::string& output) {
                                                           const std::size_t lines =
                                                               line_starts(output).size() - 1;
                                                           // With the last data record gone, the count record
                                                           // stands at its offset, and that is where the
                                                           // missing data shows.
                                                           Planting planting =
                                                               replaced(output, lines - 3, "");
                                                           return planting;
                                                         },
                                                         "less data than the input holds"},
                                           // The data record where the second range begins taken
                                           // out.
                                           PlantedRecord{
                                               "RecordLostBetweenRanges",
                                               [](const std::string& output) {
                                                 const std::vector<std::uint64_t> starts =
                                                     line_starts(output);
                                                 const std::size_t lines = starts.size() - 1;
                                                 const std::uint64_t data_begin = starts[1];
                                                 // The start of the count record, which is also the
                                                 // end of the data records.
                                                 const std::uint64_t data_end = starts[lines - 2];
                                                 std::size_t lost = 2;
                                                 // Finds the first record that starts at or behind
                                                 // the middle of the data records, measured as they
                                                 // will be once this record is gone. The removal
                                                 // shortens the data, so its length is taken off
                                                 // before halving; the middle of the untouched output
                                                 // could point to a neighbouring record.
                                                 while (starts[lost] <
                                                        data_begin +
                                                            (data_end -
                                                             (starts[lost + 1] - starts[lost]) -
                                                             data_begin) /
                                                                2) {
                                                   ++lost;
                                                 }
                                                 return replaced(output, lost, "");
                                               },
                                               "a record at an address out of sequence"},
                                           PlantedRecord{"WrongCount",
                                                         [](const std::string& output) {
                                                           const std::size_t lines =
                                                               line_starts(output).size() - 1;
                                                           // The number sits in the address field of the count
                                                           // record, so raising the "address" by one raises the
                                                           // count, with a fitting checksum.
                                                           return replaced(
                                                               output, lines - 2,
                                                               rewritten(
                                                                   line_of(output, lines - 2),
                                                                   [](std::uint32_t& count,
                                                                      std::string&) { ++count; }));
                                                         },
                                                         "a wrong count of data records"},
                                           // The same data in one record more, the count record as
                                           // it was.
                                           PlantedRecord{
                                               "RecordSplit",
                                               [](const std::string& output) {
                                                 const std::string record = line_of(output, 2);
                                                 // Makes the change for one half of the record. The
                                                 // second half moves its address on by the size of
                                                 // the first, so the two halves together carry the
                                                 // same bytes at the same addresses as before.
                                                 const auto half = [](bool second) {
                                                   return [second](std::uint32_t& address,
                                                                   std::string& data) {
                                                     // Rounds down for an odd size: 37 bytes become 18
                                                     // and 19, with the second record 18 addresses on.
                                                     const std::size_t first = data.size() / 2;
                                                     if (second) {
                                                       address += static_cast<std::uint32_t>(first);
                                                       data.erase(0, first);
                                                     } else {
                                                       data.resize(first);
                                                     }
                                                   };
                                                 };
                                                 Planting planting =
                                                     replaced(output, 2,
                                                              rewritten(record, half(false)) +
                                                                  rewritten(record, half(true)));
                                                 const std::vector<std::uint64_t> starts =
                                                     line_starts(output);
                                                 // Data and addresses are all right here, so only the
                                                 // count record disagrees. It starts at the third
                                                 // entry from the end and has moved by what the split
                                                 // added: type, count, address, checksum and line end
                                                 // of one more S3 record, 2 + 2 + 8 + 2 + 2 = 16
                                                 // bytes.
                                                 planting.line = starts[starts.size() - 3] +
                                                                 planting.text.size() -
                                                                 record.size();
                                                 return planting;
                                               },
                                               "a wrong count of data records"},
                                           // A data record's line feed made another character.
                                           PlantedRecord{"LineFeedReplaced",
                                                         [](const std::string& output) {
                                                           std::string record = line_of(output, 3);
                                                           // Written directly instead of through `rewritten`,
                                                           // which would put the proper line end back. The
                                                           // checksum does not cover the line end and still
                                                           // fits.
                                                           record.back() = 'X';
                                                           return replaced(output, 3, record);
                                                         },
                                                         "a line that does not end as it should"},
                                           PlantedRecord{"WrongHeader",
                                                         [](const std::string& output) {
                                                           return replaced(
                                                               output, 0,
                                                               rewritten(line_of(output, 0),
                                                                         [](std::uint32_t&,
                                                                            std::string& data) {
                                                                           data[0] = 'X';
                                                                         }));
                                                         },
                                                         "another header than asked for"},
                                           PlantedRecord{"WrongTermination",
                                                         [](const std::string& output) {
                                                           const std::size_t lines =
                                                               line_starts(output).size() - 1;
                                                           return replaced(
                                                               output, lines - 1,
                                                               rewritten(line_of(output, lines - 1),
                                                                         [](std::uint32_t& address,
                                                                            std::string&) {
                                                                           // Changes the start address from 1003 to 1004 with a
                                                                           // fitting checksum, so only a comparison with the
                                                                           // address asked for can find it.
                                                                           ++address;
                                                                         }));
                                                         },
                                                         "a wrong start address in the termination "
                                                         "record"}),
                         ::testing::ValuesIn(conversion_paths)),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// A file whose size the system tells as 0 but which holds bytes (those of
// /proc): --verify compares what was read.
TEST(VerifyTest, InputThatTellsNoSizeInAdvance) {
  ScratchDirectory scratch;
  const std::string bytes = read_file("/proc/version");
  ASSERT_FALSE(bytes.empty());
  // A regular copy of the same bytes, converted without --verify, gives the expected records. Both
  // runs write to OUT.MOT because the default S0 record names the output; with two names the files
  // would differ in their first line.
  write_file(scratch / "copy.bin", bytes);
  ASSERT_EQ(run_kestrin(scratch, {"copy.bin", "OUT.MOT"}).exit_status, 0);
  const std::string records = read_file(scratch / "OUT.MOT");
  // OUT.MOT is left from the first run, so /O is needed to replace it without a question.
  const ChildResult result = run_kestrin(scratch, {"/proc/version", "OUT.MOT", "/O", "--verify"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, console_bytes(cp932("変換終了\n")));
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), records);
}

// Where the output cannot be read back, or the input not read again, the run
// refuses before anything is asked or written.
struct VerifyRefusal {
  std::string name;
  std::vector<std::string> arguments;
  // When true, the program gets "abc" on its standard input; the InputFromPipe case names that
  // input as /dev/stdin.
  bool input_from_pipe;
  std::string console;
  // Compared as it stands, while `console` goes through cp932 in the test. A case that expects
  // Japanese text here has to convert it itself, as StandardOutputPipe does.
  std::string error;
};

void PrintTo(const VerifyRefusal& c, std::ostream* out) { *out << c.name; }

class VerifyRefusalTest : public ::testing::TestWithParam<VerifyRefusal> {};

TEST_P(VerifyRefusalTest, RefusesBeforeStarting) {
  const VerifyRefusal& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", "old");
  // Made for each case though only InputFifoWithoutWriter names it. Nothing opens it for writing,
  // so an ordinary blocking open for reading would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((scratch / "in.fifo").c_str(), 0600), 0);
  ChildOptions options;
  if (c.input_from_pipe) options.stdin_bytes = "abc";
  const ChildResult result = run_kestrin(scratch, c.arguments, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, c.error);
  // No case gives /O, so a question about the existing OUT.MOT would appear in this text if the
  // refusal came too late.
  EXPECT_EQ(result.out, console_bytes(cp932(c.console)));
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

// Both refused outputs and refused inputs are listed, and the console text tells them apart: one
// says the output cannot be made, the other that the data file cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Outputs, VerifyRefusalTest,
    ::testing::Values(
        // Standard output is a pipe here: the texts go to standard error.
        VerifyRefusal{"StandardOutputPipe", {"in.bin", "/dev/stdout", "--verify"}, false, "",
                      cp932("出力ファイルが作成出来ません。\n") +
                      "kestrin: /dev/stdout: --verify cannot read this output back; write to a "
                      "regular file\n"},
        VerifyRefusal{"Device", {"in.bin", "/dev/null", "--verify"}, false,
                      "出力ファイルが作成出来ません。\n",
                      "kestrin: /dev/null: --verify cannot read this output back; write to a "
                      "regular file\n"},
        VerifyRefusal{"InputFromPipe", {"/dev/stdin", "OUT.MOT", "--verify"}, true,
                      "データーファイルが読み込めません。\n",
                      "kestrin: /dev/stdin: --verify cannot read this input a second time; "
                      "convert a regular file\n"},
        // A FIFO that nothing writes: refused, not waited for in the opening.
        VerifyRefusal{"InputFifoWithoutWriter", {"in.fifo", "OUT.MOT", "--verify"}, false,
                      "データーファイルが読み込めません。\n",
                      "kestrin: in.fifo: --verify cannot read this input a second time; "
                      "convert a regular file\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrin::testing
