// The whole program, run as a child: console bytes, exit status and files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "program.h"

namespace kestrin::testing {
namespace {

// The messages are kept in UTF-8 so that they can be read here; the tests convert them to CP932
// before comparing them with the child's output.
const std::string not_found = "データーファイルが見つかりません。\n";
const std::string address_too_large =
    "指定アドレスが大きすぎます、別のＳフォーマットを指定して下さい。\n";
const std::string cannot_create = "出力ファイルが作成出来ません。\n";
const std::string cannot_write = "出力ファイルに書き込めません。\n";
const std::string cannot_read = "データーファイルが読み込めません。\n";
const std::string complete = "変換終了\n";
// The usage text is put in while the string is still UTF-8, so that one conversion covers all of
// it.
std::string expected_console(const std::string& utf8) { return cp932(with_usage(utf8)); }

// One run of the program. The output is checked in three ways: an empty output_name skips the file
// checks, a name with bytes demands exactly that file, and a name without bytes demands that no
// such file exists.
struct ProgramCase {
  std::string name;
  std::map<std::string, std::string> files;  // made in the scratch directory
  std::vector<std::string> arguments;
  std::string console;  // expected standard output, readable UTF-8
  int status;
  // The output file's name and expected bytes; nothing means it must not exist.
  std::string output_name;
  // Nothing and an empty string differ: the empty string would demand a file of zero bytes.
  std::optional<std::string> output;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

// Only the TEST_P cases use this fixture. The plain TEST cases of the same name do not clash with
// it, because GoogleTest registers parameterised suites under a prefix, such as Usage/ProgramTest.
class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, ConsoleStatusAndFiles) {
  const ProgramCase& c = GetParam();
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  const ChildResult result = run_kestrin(scratch, c.arguments);
  EXPECT_EQ(result.out, console_bytes(expected_console(c.console)));
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.err, "");
  // Also skips the check of the inputs below, so the usage cases verify only the console and the
  // status.
  if (c.output_name.empty()) return;
  if (c.output) {
    ASSERT_TRUE(file_exists(scratch / c.output_name));
    EXPECT_EQ(read_file(scratch / c.output_name), *c.output);
  } else {
    EXPECT_FALSE(file_exists(scratch / c.output_name));
  }
  // The input is never changed.
  for (const auto& [name, bytes] : c.files) {
    // The output may itself be among the prepared files, as in ExistingOutputReplacedWithO, where
    // its bytes are meant to change.
    if (name != c.output_name) {
      EXPECT_EQ(read_file(scratch / name), bytes);
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within a suite.
std::string case_name(const ::testing::TestParamInfo<ProgramCase>& info) {
  return info.param.name;
}

const std::map<std::string, std::string> abc = {{"in.bin", "abc"}};

// A lone "/ROM=10" prints no Start line, while with two or more arguments the Start lines come out
// in order ahead of the usage text.
INSTANTIATE_TEST_SUITE_P(
    Usage, ProgramTest,
    ::testing::Values(
        ProgramCase{"NoArguments", {}, {}, usage_marker, 1, "", {}},
        ProgramCase{"OneArgument", abc, {"in.bin"}, usage_marker, 1, "", {}},
        ProgramCase{"OneArgumentIsStartOption", abc, {"/ROM=10"}, usage_marker, 1, "", {}},
        ProgramCase{"OneName", abc, {"in.bin", "/C", "/O"}, usage_marker, 1, "", {}},
        ProgramCase{"StartLinesBeforeUsage", abc, {"/ROM=10", "/rom=0x2A", "in.bin"},
                    "Start=00000010\nStart=0000002A\n" + usage_marker, 1, "", {}}),
    case_name);

// The checksums can be worked out by hand. For S106 0000 616263 the sum is 06 + 61 + 62 + 63 =
// 0x12C; the low byte 2C gives D3 as one's complement and D4 with /C. In ShortLastRecord ten bytes
// split into 8 and 2, the second record starts at 1008, and the termination record repeats the
// start address 1000. Empty input leaves just the S0 and S9 lines.
INSTANTIATE_TEST_SUITE_P(
    Conversions, ProgramTest,
    ::testing::Values(
        ProgramCase{"Defaults", abc, {"in.bin", "OUT.MOT"}, complete, 0, "OUT.MOT", abc_records},
        ProgramCase{"TwosComplement", abc, {"/C", "in.bin", "OUT.MOT"}, complete, 0, "OUT.MOT",
                    "S00E00004F555420202020204D4F546A\nS1060000616263D4\nS9030000FD\n"},
        ProgramCase{"S2", abc, {"in.bin", "OUT.MOT", "/ROM=200000", "/S2"},
                    "Start=00200000\n" + complete, 0, "OUT.MOT",
                    "S00E00004F555420202020204D4F5469\nS207200000616263B2\nS804200000DB\n"},
        ProgramCase{"S3", abc, {"in.bin", "OUT.MOT", "/ROM=200000", "/S3"},
                    "Start=00200000\n" + complete, 0, "OUT.MOT",
                    "S00E00004F555420202020204D4F5469\nS30800200000616263B1\nS70500200000DA\n"},
        ProgramCase{"ShortLastRecord", {{"in.bin", "abcdefghij"}},
                    {"in.bin", "OUT.MOT", "/L8", "/ROM=1000"}, "Start=00001000\n" + complete, 0,
                    "OUT.MOT",
                    "S00E00004F555420202020204D4F5469\nS10B10006162636465666768C0\n"
                    "S1051008696A0F\nS9031000EC\n"},
        ProgramCase{"EmptyInput", {{"in.bin", ""}}, {"in.bin", "OUT.MOT"}, complete, 0,
                    "OUT.MOT", "S00E00004F555420202020204D4F5469\nS9030000FC\n"},
        ProgramCase{"CarriageReturnAndEndOfFileBytesAreData", {{"in.bin", "\r\n\x1A\xFF"}},
                    {"in.bin", "OUT.MOT"}, complete, 0, "OUT.MOT",
                    "S00E00004F555420202020204D4F5469\nS10700000D0A1AFFC8\nS9030000FC\n"},
        ProgramCase{"ThirdNameIgnored", abc, {"in.bin", "OUT.MOT", "EXTRA.TXT"}, complete, 0,
                    "OUT.MOT", abc_records},
        ProgramCase{"ExistingOutputReplacedWithO", {{"in.bin", "abc"}, {"OUT.MOT", "old"}},
                    {"in.bin", "OUT.MOT", "/O"}, complete, 0, "OUT.MOT", abc_records}),
    case_name);

// The expected message fixes which failure wins when two apply. A start address that fits is not
// enough: three bytes from FFFE would end at 0x10000. In the same-file cases the expected "abc"
// shows that the input survives even with /O, which skips the overwrite question.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProgramTest,
    ::testing::Values(
        ProgramCase{"MissingInput", {}, {"in.bin", "OUT.MOT"}, not_found, 1, "OUT.MOT", {}},
        // The missing file is reported, not the address that is also too large.
        ProgramCase{"MissingInputBeforeAddress", {}, {"in.bin", "OUT.MOT", "/ROM=10000"},
                    "Start=00010000\n" + not_found, 1, "OUT.MOT", {}},
        ProgramCase{"S1StartTooLarge", abc, {"in.bin", "OUT.MOT", "/ROM=10000"},
                    "Start=00010000\n" + address_too_large, 1, "OUT.MOT", {}},
        ProgramCase{"S2StartTooLarge", abc, {"in.bin", "OUT.MOT", "/ROM=1000000", "/S2"},
                    "Start=01000000\n" + address_too_large, 1, "OUT.MOT", {}},
        ProgramCase{"S1DataPastFFFF", abc, {"in.bin", "OUT.MOT", "/ROM=FFFE"},
                    "Start=0000FFFE\n" + address_too_large, 1, "OUT.MOT", {}},
        ProgramCase{"S2DataPastFFFFFF", abc, {"in.bin", "OUT.MOT", "/ROM=FFFFFE", "/S2"},
                    "Start=00FFFFFE\n" + address_too_large, 1, "OUT.MOT", {}},
        ProgramCase{"OutputDirectoryMissing", abc, {"in.bin", "no/OUT.MOT"}, cannot_create, 1,
                    "no/OUT.MOT", {}},
        ProgramCase{"SameFileTwice", abc, {"in.bin", "in.bin", "/O"}, cannot_create, 1,
                    "in.bin", "abc"},
        ProgramCase{"SameFileThroughOtherPath", abc, {"in.bin", "./in.bin", "/O"},
                    cannot_create, 1, "in.bin", "abc"}),
    case_name);

// The limit concerns the last data byte, not the address after it: "abc" at FFFD ends exactly at
// FFFF and converts. Empty input may start at FFFF, as it has no last byte. In S3DataPastFFFFFFFF
// the last byte would be at 0x100000000, which is 0 in 32 bits, so a range check done in 32 bits
// would let it pass.
INSTANTIATE_TEST_SUITE_P(
    AddressLimits, ProgramTest,
    ::testing::Values(
        ProgramCase{"S1LastByteAtFFFF", abc, {"in.bin", "o", "/ROM=FFFD"},
                    "Start=0000FFFD\n" + complete, 0, "o",
                    "S00E00006F2020202020202020202042\nS106FFFD616263D7\nS903FFFD00\n"},
        ProgramCase{"S1StartFFFFEmptyInput", {{"in.bin", ""}}, {"in.bin", "o", "/ROM=FFFF"},
                    "Start=0000FFFF\n" + complete, 0, "o",
                    "S00E00006F2020202020202020202042\nS903FFFFFE\n"},
        ProgramCase{"S2AcceptsS1Overflow", abc, {"in.bin", "o", "/ROM=10000", "/S2"},
                    "Start=00010000\n" + complete, 0, "o",
                    "S00E00006F2020202020202020202042\nS207010000616263D1\nS804010000FA\n"},
        ProgramCase{"S3AcceptsS2Overflow", abc, {"in.bin", "o", "/ROM=1000000", "/S3"},
                    "Start=01000000\n" + complete, 0, "o",
                    "S00E00006F2020202020202020202042\nS30801000000616263D0\nS70501000000F9\n"},
        ProgramCase{"S3LastByteAtFFFFFFFF", abc, {"in.bin", "o", "/ROM=FFFFFFFD", "/S3"},
                    "Start=FFFFFFFD\n" + complete, 0, "o",
                    "S00E00006F2020202020202020202042\nS308FFFFFFFD616263D7\nS705FFFFFFFD00\n"},
        ProgramCase{"S3DataPastFFFFFFFF", abc, {"in.bin", "o", "/ROM=FFFFFFFE", "/S3"},
                    "Start=FFFFFFFE\n" + address_too_large, 1, "o", {}}),
    case_name);

TEST(ProgramTest, DirectoryIsNoDataFile) {
  ScratchDirectory scratch;
  ASSERT_EQ(::mkdir((scratch / "dir").c_str(), 0755), 0);
  // The start address is too large for S1 as well, so this also requires that the directory is
  // reported before the address.
  const ChildResult result = run_kestrin(scratch, {"dir", "o", "/ROM=10000"});
  EXPECT_EQ(result.out, "Start=00010000\n" + cp932(not_found));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(scratch / "o"));
}

// The two names are different paths to one file, so comparing path text cannot detect the clash;
// the file's identity has to be compared. Opening the output for writing would otherwise empty the
// input.
TEST(ProgramTest, SameFileThroughHardLink) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ASSERT_EQ(::link((scratch / "in.bin").c_str(), (scratch / "link.bin").c_str()), 0);
  const ChildResult result = run_kestrin(scratch, {"in.bin", "link.bin", "/O"});
  EXPECT_EQ(result.out, cp932(cannot_create));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "in.bin"), "abc");
}

// The directory is open to all and the input readable, which leaves the mode of OUT.MOT as the
// only obstacle. The directory's mode would even permit deleting and recreating the file, so the
// old contents show that the program does not work around a refused open.
TEST(ProgramTest, ReadOnlyOutputCannotBeCreated) {
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0777);
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", "old");
  ::chmod((scratch / "in.bin").c_str(), 0644);
  ::chmod((scratch / "OUT.MOT").c_str(), 0444);
  // Permission bits do not stop the superuser, who could write to a file of mode 0444, hence a
  // helper of its own for this run.
  const ChildResult result = run_kestrin_where_modes_bind(scratch, {"in.bin", "OUT.MOT", "/O"});
  EXPECT_EQ(result.out, cp932(cannot_create));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

// Input from a pipe has no size in advance: it converts all the same.
TEST(ProgramTest, ConvertsFromPipe) {
  ScratchDirectory scratch;
  ChildOptions options;
  options.stdin_bytes = "abc";
  // "/dev/stdin" is taken as a name because the letter after its first slash is no option.
  const ChildResult result = run_kestrin(scratch, {"/dev/stdin", "OUT.MOT"}, options);
  EXPECT_EQ(result.out, cp932(complete));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
}

// Without a size in advance, the first record past the address space stops
// the run, and the incomplete output is removed.
TEST(ProgramTest, DataPastAddressSpaceFromPipe) {
  struct Case {
    std::vector<std::string> arguments;
    std::size_t size;
    std::string console;
    int status;
  };
  const std::string start_ff00 = "Start=00FFFF00\n";
  // The cases come in pairs on either side of a limit. 0x10000 bytes from 0 fill S1 up to FFFF in
  // 4096 records of 16; one byte more needs a record at 0x10000. In S2, 0x100 bytes from FFFF00
  // end at FFFFFF and 0x101 do not fit.
  for (const Case& c : {
           Case{{"/dev/stdin", "OUT.MOT"}, 0x10001, address_too_large, 1},
           Case{{"/dev/stdin", "OUT.MOT"}, 0x10000, complete, 0},
           Case{{"/dev/stdin", "OUT.MOT", "/S2", "/ROM=FFFF00"}, 0x101,
                start_ff00 + address_too_large, 1},
           Case{{"/dev/stdin", "OUT.MOT", "/S2", "/ROM=FFFF00"}, 0x100,
                start_ff00 + complete, 0}}) {
    // A fresh directory for each case: an OUT.MOT left by an earlier one would be an existing
    // output and would spoil the check for its absence.
    ScratchDirectory scratch;
    ChildOptions options;
    options.stdin_bytes = random_bytes(c.size, 7);
    const ChildResult result = run_kestrin(scratch, c.arguments, options);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(result.out, cp932(c.console));
    EXPECT_EQ(result.exit_status, c.status);
    // Ties the file to the status: a failed run must leave nothing behind, although thousands of
    // records fitted before the limit.
    EXPECT_EQ(file_exists(scratch / "OUT.MOT"), c.status == 0);
  }
}

// A regular file may hold more than its size said: files in /proc say 0.
// The conversion goes on to the real end of the data.
TEST(ProgramTest, FileLongerThanItsSizeConvertsToTheEnd) {
  ScratchDirectory scratch;
  // "self" is whichever process opens the path, here the child, so the data is the child's own
  // command line.
  const std::vector<std::string> arguments = {"/proc/self/cmdline", "OUT.MOT", "/L8"};
  const ChildResult result = run_kestrin(scratch, arguments);
  EXPECT_EQ(result.out, cp932(complete));
  EXPECT_EQ(result.exit_status, 0);

  // What the program read: its name and arguments, each ending in a zero byte.
  std::string command_line = kestrin_program() + '\0';
  for (const std::string& argument : arguments) command_line += argument + '\0';
  ScratchDirectory piped;
  ChildOptions options;
  // The same bytes through a pipe serve as the reference, since that way the program has no size
  // to go by. The two outputs match only if the file was read to its end.
  options.stdin_bytes = command_line;
  const ChildResult from_pipe = run_kestrin(piped, {"/dev/stdin", "OUT.MOT", "/L8"}, options);
  // The reference run has to succeed first, or the comparison below would say nothing about the
  // conversion.
  ASSERT_EQ(from_pipe.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), read_file(piped / "OUT.MOT"));
}

// The device never reports an end of data, so only the S1 limit, reached after 65,536 bytes, can
// finish this run.
TEST(ProgramTest, EndlessDeviceStopsAtAddressLimit) {
  ScratchDirectory scratch;
  const ChildResult result = run_kestrin(scratch, {"/dev/zero", "OUT.MOT"});
  EXPECT_EQ(result.out, cp932(address_too_large));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
}

TEST(ProgramTest, WriteFailureOnDevice) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  // /dev/full can be opened, but writes to it fail for lack of space. /O is needed because the
  // device already exists.
  const ChildResult result = run_kestrin(scratch, {"in.bin", "/dev/full", "/O"});
  EXPECT_EQ(result.out, cp932(cannot_write));
  EXPECT_EQ(result.exit_status, 1);
  // Removing an incomplete output must be confined to regular files; a run with enough rights
  // would otherwise delete the device node.
  EXPECT_TRUE(file_exists("/dev/full"));
}

// A file-size limit makes writes fail at the first write or in the middle,
// with SIGXFSZ at its default as a user's shell leaves it; the incomplete
// regular file is removed either way.
TEST(ProgramTest, WriteFailureRemovesIncompleteFile) {
  // 0: the first write; 20: inside the header; 3 MB: a few blocks in.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{20}, std::size_t{3000000}}) {
    ScratchDirectory scratch;
    // Each 16-byte S3 record takes 47 characters, so 4 MiB of input makes over 12 million
    // characters of output, well past the largest limit. The run needs a wider family than S1,
    // which would stop at 65,536 bytes with the address message.
    write_file(scratch / "in.bin", random_bytes(4 << 20, 3));
    ChildOptions options;
    options.file_size_limit = limit;
    const ChildResult result =
        run_kestrin(scratch, {"in.bin", "OUT.MOT", "/S3"}, options);
    SCOPED_TRACE(limit);
    EXPECT_EQ(result.out, cp932(cannot_write));
    // The default action of SIGXFSZ kills the process. The program has to keep that from
    // happening, or it could neither print the message nor remove the file.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
  }
}

// A close that fails (as on a full network file system) is a write failure.
TEST(ProgramTest, CloseFailureRemovesIncompleteFile) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ChildOptions options;
  // The failure first shows at close, after the writes have gone through, so the program must look
  // at the result of close before it announces success.
  options.environment = {"LD_PRELOAD=" + fail_close_library(),
                         "KESTRIN_TEST_FAIL_CLOSE=OUT.MOT",
                         // A sanitizer runtime must otherwise be loaded first.
                         "ASAN_OPTIONS=verify_asan_link_order=0:halt_on_error=1"};
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT"}, options);
  EXPECT_EQ(result.out, cp932(cannot_write));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
}

// Reading /proc/self/mem at offset 0 fails with an I/O error: a read error
// ends the run instead of passing for the end of the data.
TEST(ProgramTest, ReadFailureRemovesIncompleteFile) {
  ScratchDirectory scratch;
  const ChildResult result = run_kestrin(scratch, {"/proc/self/mem", "OUT.MOT"});
  // If a failed read passed for the end of the data, the result would look like EmptyInput: a
  // complete file of two lines and status 0.
  EXPECT_EQ(result.out, cp932(cannot_read));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
}

// Standard error stays empty and the example in the repository converts.
// The example is passed by a relative name: an absolute one such as
// "/check/..." would be read as the /C option.
TEST(ProgramTest, ConvertsTheRepositoryExample) {
  ScratchDirectory scratch;
  write_file(scratch / "firmware.bin", read_file(KESTRIN_EXAMPLE_DIR "/firmware.bin"));
  const ChildResult result =
      run_kestrin(scratch, {"firmware.bin", "OUTfile.mot", "/ROM=200000", "/S3", "/L32"});
  EXPECT_EQ(result.out, "Start=00200000\n" + cp932(complete));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const std::string text = read_file(scratch / "OUTfile.mot");
  // The first line is 33 characters with its line feed. "OUTfile" is padded with one space to
  // eight bytes, and its lower-case letters are kept. The bytes and the count sum to 0x416, so the
  // checksum is E9.
  EXPECT_EQ(text.substr(0, 33), "S00E00004F555466696C65206D6F74E9\n");
  // An S7 line has 15 characters: type, count, eight address digits, checksum and line feed. 05 +
  // 20 is 0x25, whose complement is DA. The data records in between are not compared here.
  EXPECT_EQ(text.substr(text.size() - 15), "S70500200000DA\n");
}

}  // namespace
}  // namespace kestrin::testing
