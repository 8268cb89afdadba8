// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The whole program, run as a child: console bytes, exit status and files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>

#include "support/console_texts.h"
#include "support/modes.h"
#include "support/program.h"
#include "support/records.h"

namespace kestrin::testing {
namespace {

using console_text::address_too_large;
using console_text::cannot_create;
using console_text::cannot_read;
using console_text::cannot_write;
using console_text::complete;
using console_text::not_found;
// Turns the readable UTF-8 of a case into the bytes the console should receive. with_usage works
// on the UTF-8 text, so it has to run before cp932 changes the encoding. The later tests that call
// cp932 directly expect no usage_marker in their text and can do without this step.
std::string expected_console(const std::string& utf8) { return cp932(with_usage(utf8)); }

// Standard error is compared as a whole, so the constant carries the "kestrin: " prefix and the
// final newline as well. A changed word in the program's message has to be changed here too.
const std::string no_arguments =
    "kestrin: no arguments; an input and an output file name are needed\n";
const std::string one_argument =
    "kestrin: 1 argument; an input and an output file name are needed\n";
// The address is the first one that does not fit, already written as eight hexadecimal digits by
// the caller. Three bytes from FFFE take FFFE, FFFF and 10000, so the case passes "00010000"; a
// start at 123456 is itself too large and is passed as "00123456".
std::string s1_overflow(const std::string& input, const std::string& address) {
  return "kestrin: " + input + ": address " + address +
         " does not fit S1 records; use /S2 or /S3\n";
}
// S2 addresses end at FFFFFF, so /S3 is the one way out the message offers. The matching S3
// failure has no wider family to suggest and is therefore spelled out in its cases instead of
// sharing a helper.
std::string s2_overflow(const std::string& input, const std::string& address) {
  return "kestrin: " + input + ": address " + address +
         " does not fit S2 records; use /S3\n";
}

// One row of the tables below: what to set up, what to run and what must come out. The rows are
// filled by position, so a member added or moved in the middle shifts the meaning of every row
// after it; a new member belongs at the end, with a default value.
struct ProgramCase {
  std::string name;
  // These are written before the directory is recorded, so they are part of the expected state and
  // an input that the run alters fails the case.
  std::map<std::string, std::string> files;  // made in the scratch directory
  // The order is part of the case: "/S3" followed by "/S1" stays S3 and warns, and each /ROM= adds
  // its Start= line in the order given.
  std::vector<std::string> arguments;
  std::string console;  // expected standard output, readable UTF-8
  // In these tables 0 goes with a finished conversion or an answered request, and 1 with
  // everything refused or failed, a warning under --strict included.
  int status;
  // The output file's name and expected bytes. Nothing: the run leaves the
  // directory as it was, no file made and every file unchanged.
  std::string output_name;
  // An empty optional and an empty string differ: {} means that no file may appear or change,
  // while "" would demand an output file of zero bytes. With {} the test does not look at
  // output_name, so a name given beside it is for the reader.
  std::optional<std::string> output;
  // A row that leaves this out still checks standard error: it must then be empty, so an
  // unexpected warning fails the case.
  std::string error = "";  // expected standard error
};

// GoogleTest finds this function through the namespace of ProgramCase, so it must stay in the same
// namespace as the type. Without it a failure would show the bytes of the object instead of the
// case's name.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

// Carries the parameter and no state of its own. The plain tests further down use the same suite
// name without this class; GoogleTest keeps them apart because the instantiated ones get a prefix,
// as in Usage/ProgramTest.
class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

// Runs one row in a fresh directory. The expected directory is not written out by hand but
// derived: the state before the run plus at most one output file. The checks are EXPECT and not
// ASSERT, so one failing run reports console, status, standard error and files together.
TEST_P(ProgramTest, ConsoleStatusAndFiles) {
  const ProgramCase& c = GetParam();
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  // Has to be taken after the input files are written and before the program starts; taken later,
  // it would accept whatever the run did.
  DirectoryState expected = directory_state(scratch);
  const ChildResult result = run_kestrin(scratch, c.arguments);
  // The row's text becomes cp932 first, and console_bytes is applied last, as it is for standard
  // error below. Both streams are compared exactly, so order, newlines and repeated lines count.
  EXPECT_EQ(result.out, console_bytes(expected_console(c.console)));
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.err, console_bytes(c.error));
  // Nothing else is made or changed: the input least of all.
  if (c.output) expected.entries[c.output_name] = *c.output;
  // The assignment above adds a missing entry or overwrites a present one, so the same comparison
  // serves a new OUT.MOT and one that replaces "old". For the cases that name in.bin as the output
  // it puts back the same "abc", which means the input must have survived.
  EXPECT_EQ(directory_state(scratch), expected);
}

// GoogleTest builds the test's full name from this, so names must be unique within one
// instantiation and consist of letters, digits and underscores. The same name may appear under two
// different prefixes.
std::string case_name(const ::testing::TestParamInfo<ProgramCase>& info) {
  return info.param.name;
}

// The smallest useful input: three bytes fit in one record, so a whole expected file can be
// written out and its checksum worked out by hand.
const std::map<std::string, std::string> abc = {{"in.bin", "abc"}};

// Fewer than two file names end in the usage text and status 1. With a single argument nothing is
// interpreted: "/ROM=10" alone prints no Start= line, while "/ROM=10 /rom=0x2A in.bin" prints
// both, in either letter case and with an optional 0x. "/opt/in.bin" shows how an absolute path
// can be taken for an option and so be missing from the count of names.
INSTANTIATE_TEST_SUITE_P(
    Usage, ProgramTest,
    ::testing::Values(
        ProgramCase{"NoArguments", {}, {}, usage_marker, 1, "", {}, no_arguments},
        ProgramCase{"OneArgument", abc, {"in.bin"}, usage_marker, 1, "", {}, one_argument},
        ProgramCase{"OneArgumentIsStartOption", abc, {"/ROM=10"}, usage_marker, 1, "", {},
                    one_argument},
        ProgramCase{"OneName", abc, {"in.bin", "/C", "/O"}, usage_marker, 1, "", {},
                    "kestrin: 1 file name found (in.bin), 2 needed; taken as options: /C /O\n"},
        ProgramCase{"StartLinesBeforeUsage", abc, {"/ROM=10", "/rom=0x2A", "in.bin"},
                    "Start=00000010\nStart=0000002A\n" + usage_marker, 1, "", {},
                    "kestrin: 1 file name found (in.bin), 2 needed; taken as options: "
                    "/ROM=10 /rom=0x2A\n"},
        ProgramCase{"AbsoluteNameReadAsOption", abc, {"/opt/in.bin", "OUT.MOT"}, usage_marker, 1,
                    "OUT.MOT", {},
                    "kestrin: warning: /opt/in.bin: read as the option /O; write ./ or // in "
                    "front of a file name that begins with /\n"
                    "kestrin: 1 file name found (OUT.MOT), 2 needed; taken as options: "
                    "/opt/in.bin\n"},
        ProgramCase{"NoNameFound", abc, {"/C", "/S2/O"}, usage_marker, 1, "", {},
                    "kestrin: warning: /S2/O: \"/O\" not read: an option behind /S2 in the same "
                    "argument is not seen; give it as an argument of its own\n"
                    "kestrin: no file name found, 2 needed; taken as options: /C /S2/O\n"}),
    case_name);

// A long option that cannot be used: the usage text and a line that names it
// and says what is allowed; nothing is made, even an existing output is not
// asked about.
const std::string long_options =
    "--crlf, --length=N, --align, --pad=N, --fill=HH, --count, --header=TEXT, --no-header, "
    "--verify, --strict, --elf, --add=FILE@ADDR, --add-elf=FILE, --fill-range=START-END, "
    "--crop=START-END";
// Holds an existing output on purpose. None of the cases with this map that refuse the command
// line pass /O, so a run that got as far as the output would have to ask about it, and the
// question would show in the console text; "old" must also still be there afterwards.
const std::map<std::string, std::string> abc_and_out = {{"in.bin", "abc"}, {"OUT.MOT", "old"}};

// Builds a row that fails for the given options and nothing else: both names are present and come
// first, so a complaint about missing names cannot hide the option's own message. Options keep
// their order, which matters where the first unusable one is named.
ProgramCase long_option_error(std::string name, std::vector<std::string> options,
                              std::string error) {
  std::vector<std::string> arguments = {"in.bin", "OUT.MOT"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // The empty name and {} demand an unchanged directory, so OUT.MOT has to keep "old". The
  // arguments are copied into the row, while name and error are moved, being parameters that are
  // not needed again.
  return ProgramCase{std::move(name), abc_and_out, arguments, usage_marker, 1, "", {},
                     std::move(error)};
}

// The length limits follow from the record's count byte, which reaches 255 and covers address,
// data and checksum: 255 - 2 - 1 = 252 for S1, 255 - 3 - 1 = 251 for S2 and 255 - 4 - 1 = 250 for
// S3. The header has a two-byte address too, hence its 252 bytes. For --pad, 24 lies within the
// range but is no power of two, and 131072 is the next power after the largest allowed.
INSTANTIATE_TEST_SUITE_P(
    LongOptionErrors, ProgramTest,
    ::testing::Values(
        long_option_error("Unknown", {"--x"},
                          "kestrin: --x: unknown option; the long options are " + long_options +
                              "\n"),
        long_option_error("UnknownWithValue", {"--lenght=8"},
                          "kestrin: --lenght=8: unknown option; the long options are " +
                              long_options + "\n"),
        long_option_error("CaseCounts", {"--CRLF"},
                          "kestrin: --CRLF: unknown option; the long options are " +
                              long_options + "\n"),
        long_option_error("ValueForFlag", {"--crlf=yes"}, "kestrin: --crlf=yes: --crlf takes no value\n"),
        long_option_error("EmptyValueForFlag", {"--count="}, "kestrin: --count=: --count takes no value\n"),
        long_option_error("ValueForNoHeader", {"--no-header=1"},
                          "kestrin: --no-header=1: --no-header takes no value\n"),
        long_option_error("ValueForStrict", {"--strict=on"},
                          "kestrin: --strict=on: --strict takes no value\n"),
        long_option_error("ValueForVerify", {"--verify=1"},
                          "kestrin: --verify=1: --verify takes no value\n"),
        long_option_error("ValueForAlign", {"--align=8"}, "kestrin: --align=8: --align takes no value\n"),
        long_option_error("LengthWithoutValue", {"--length"},
                          "kestrin: --length: --length needs a value: --length=N\n"),
        long_option_error("HeaderWithoutValue", {"--header"},
                          "kestrin: --header: --header needs a value: --header=TEXT\n"),
        long_option_error("PadWithoutValue", {"--pad"}, "kestrin: --pad: --pad needs a value: --pad=N\n"),
        long_option_error("FillWithoutValue", {"--fill"},
                          "kestrin: --fill: --fill needs a value: --fill=HH\n"),
        long_option_error("LengthZero", {"--length=0"},
                          "kestrin: --length=0: the record length must be a decimal number from 1 "
                          "to 252 for S1 records\n"),
        long_option_error("LengthPastS1", {"--length=253"},
                          "kestrin: --length=253: the record length must be a decimal number from "
                          "1 to 252 for S1 records\n"),
        // The family is known only once every argument is read.
        long_option_error("LengthPastS2", {"--length=252", "/S2"},
                          "kestrin: --length=252: the record length must be a decimal number from "
                          "1 to 251 for S2 records\n"),
        long_option_error("LengthPastS3", {"/S3", "--length=251"},
                          "kestrin: --length=251: the record length must be a decimal number from "
                          "1 to 250 for S3 records\n"),
        long_option_error("LengthNotDecimal", {"--length=0x10"},
                          "kestrin: --length=0x10: the record length must be a decimal number from "
                          "1 to 252 for S1 records\n"),
        long_option_error("LengthSigned", {"--length=+8"},
                          "kestrin: --length=+8: the record length must be a decimal number from "
                          "1 to 252 for S1 records\n"),
        long_option_error("LengthHuge", {"--length=99999999999"},
                          "kestrin: --length=99999999999: the record length must be a decimal "
                          "number from 1 to 252 for S1 records\n"),
        long_option_error("PadNoPowerOfTwo", {"--pad=24"},
                          "kestrin: --pad=24: the padding must be a power of two from 2 to 65536\n"),
        long_option_error("PadOne", {"--pad=1"},
                          "kestrin: --pad=1: the padding must be a power of two from 2 to 65536\n"),
        long_option_error("PadPastLargest", {"--pad=131072"},
                          "kestrin: --pad=131072: the padding must be a power of two from 2 to "
                          "65536\n"),
        long_option_error("FillThreeDigits", {"--fill=100"},
                          "kestrin: --fill=100: the fill byte must be one or two hexadecimal "
                          "digits\n"),
        long_option_error("FillNoHex", {"--fill=G"},
                          "kestrin: --fill=G: the fill byte must be one or two hexadecimal digits\n"),
        long_option_error("FillEmpty", {"--fill="},
                          "kestrin: --fill=: the fill byte must be one or two hexadecimal digits\n"),
        long_option_error("HeaderTooLong", {"--header=" + std::string(253, 'h')},
                          "kestrin: --header=" + std::string(253, 'h') +
                              ": the header text must be at most 252 bytes\n"),
        long_option_error("HelpAmongArguments", {"--help"},
                          "kestrin: --help: --help stands alone: give it as the only argument\n"),
        // The first unusable option is named.
        long_option_error("FirstErrorNamed", {"--crlf=1", "--x"},
                          "kestrin: --crlf=1: --crlf takes no value\n"),
        // A long option is no name, wherever it stands.
        ProgramCase{"LongOptionIsNoName", abc, {"--crlf", "in.bin", "--count"}, usage_marker, 1, "",
                    {},
                    "kestrin: 1 file name found (in.bin), 2 needed; taken as options: --crlf "
                    "--count\n"}),
    case_name);

// --strict: a warning about the command line ends the run before anything is
// asked or touched; without a warning it changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Strict, ProgramTest,
    ::testing::Values(
        ProgramCase{"WarningEndsRun", abc_and_out, {"in.bin", "OUT.MOT", "/L100", "--strict"}, "", 1,
                    "", {},
                    "kestrin: warning: /L100: record length \"100\" is outside 8..64, 64 is "
                    "used\n"
                    "kestrin: --strict: a warning about the command line ends the run\n"},
        ProgramCase{"NameLikeOptionEndsRun", abc_and_out,
                    {"--strict", "in.bin", "OUT.MOT", "/Q"}, "", 1, "", {},
                    "kestrin: warning: /Q: no option, read as a file name\n"
                    "kestrin: warning: /Q: more than two file names, this one is ignored\n"
                    "kestrin: --strict: a warning about the command line ends the run\n"},
        ProgramCase{"StartLinesStillShown", abc_and_out,
                    {"in.bin", "OUT.MOT", "/ROM=", "--strict"}, "Start=00000000\n", 1, "", {},
                    "kestrin: warning: /ROM=: no hexadecimal digits, start address stays "
                    "00000000\n"
                    "kestrin: --strict: a warning about the command line ends the run\n"},
        ProgramCase{"FillWithoutPadEndsRun", abc_and_out,
                    {"in.bin", "OUT.MOT", "--fill=00", "--strict"}, "", 1, "", {},
                    "kestrin: warning: --fill=00: nothing is filled without --pad or --fill-range\n"
                    "kestrin: --strict: a warning about the command line ends the run\n"},
        ProgramCase{"FillWithPadConverts", abc, {"--strict", "--fill=00", "--pad=2", "in.bin", "OUT.MOT"},
                    complete, 0, "OUT.MOT",
                    "S00E00004F555420202020204D4F5469\nS107000061626300D2\nS9030000FC\n"},
        ProgramCase{"NoWarningConverts", abc, {"--strict", "in.bin", "OUT.MOT"}, complete, 0,
                    "OUT.MOT", abc_records},
        // Without --strict the same warning leaves the run going.
        ProgramCase{"NameLikeOptionWarns", abc, {"/Q", "OUT.MOT"}, not_found, 1, "", {},
                    "kestrin: warning: /Q: no option, read as a file name\n"
                    "kestrin: /Q: " + system_reason(ENOENT, "File not found.") + "\n"}),
    case_name);

// Alone, these answer at once and succeed; beside anything else --help and
// --version are long options that stand alone, -h and /? names like any
// other.
INSTANTIATE_TEST_SUITE_P(
    Requests, ProgramTest,
    ::testing::Values(
        ProgramCase{"Help", {}, {"--help"}, usage_marker + long_options_utf8(), 0, "", {}},
        ProgramCase{"ShortHelp", {}, {"-h"}, usage_marker + long_options_utf8(), 0, "", {}},
        ProgramCase{"SlashQuestionMark", {}, {"/?"}, usage_marker + long_options_utf8(), 0, "", {}},
        ProgramCase{"Version", {}, {"--version"}, "kestrin " KESTRIN_VERSION "\n", 0, "", {}},
        ProgramCase{"HelpBesideANameIsUsage", abc, {"--help", "OUT.MOT"}, usage_marker, 1, "", {},
                    "kestrin: --help: --help stands alone: give it as the only argument\n"},
        ProgramCase{"VersionWithOptionIsUsage", {}, {"--version", "/O"}, usage_marker, 1, "", {},
                    "kestrin: --version: --version stands alone: give it as the only argument\n"}),
    case_name);

// Expected records are written out so that they do not depend on the program's own arithmetic. In
// S1060000616263D3 the count 06 is two address bytes, three data bytes and the checksum; the bytes
// add up to 12C, and the complement of 2C is D3. With /C it is one more, D4. The header holds the
// output name as eight characters padded with spaces and three of extension; for the 255-character
// name it holds eleven times "a" and nothing of ".mot".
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
        ProgramCase{"FillWithoutPadWarns", abc, {"in.bin", "OUT.MOT", "--fill=00"}, complete, 0,
                    "OUT.MOT", abc_records,
                    "kestrin: warning: --fill=00: nothing is filled without --pad or --fill-range\n"},
        ProgramCase{"ThirdNameIgnored", abc, {"in.bin", "OUT.MOT", "EXTRA.TXT"}, complete, 0,
                    "OUT.MOT", abc_records,
                    "kestrin: warning: EXTRA.TXT: more than two file names, this one is ignored\n"},
        // Each kind of warning in its words; the conversion as read.
        ProgramCase{"WarningWords", abc,
                    {"in.bin", "OUT.MOT", "/ROM=zz", "/ROM=123456789", "/S3", "/S1", "/S", "/S4",
                     "/L", "/L4", "/X/Y/C", "/ROM=-10", "/C/C/C/C/C/C/C/C/C/C/C/C/C/C/C/O"},
                    "Start=00000000\nStart=7FFFFFFF\nStart=FFFFFFF0\n" + complete, 0, "OUT.MOT",
                    "S00E00004F555420202020204D4F546A\nS308FFFFFFF0616263E5\nS705FFFFFFF00E\n",
                    "kestrin: warning: /ROM=zz: no hexadecimal digits, start address stays 00000000\n"
                    "kestrin: warning: /ROM=123456789: \"123456789\" is larger than 32 bits, "
                    "start address is 7FFFFFFF\n"
                    "kestrin: warning: /S1: /S1 does not undo an earlier /S2 or /S3, records stay S3\n"
                    "kestrin: warning: /S: no record family behind /S, records stay S3\n"
                    "kestrin: warning: /S4: no record family S4, records stay S3\n"
                    "kestrin: warning: /L: no decimal digits behind /L, record length stays 16\n"
                    "kestrin: warning: /L4: record length \"4\" is outside 8..64, 8 is used\n"
                    "kestrin: warning: /X/Y/C: \"/X/Y\" are no options, ignored\n"
                    "kestrin: warning: /ROM=-10: \"-10\" is negative, start address is FFFFFFF0\n"
                    "kestrin: warning: /C/C/C/C/C/C/C/C/C/C/C/C/C/C/C/O: \"/O\" not read: at most "
                    "15 options are read in one argument\n"},
        // Told, and converted exactly as read: S3 with one's complement at 0x12.
        ProgramCase{"WarningsBesideTheConversion", abc, {"/S3/C", "in.bin", "OUT.MOT", "/ROM=12zz"},
                    "Start=00000012\n" + complete, 0, "OUT.MOT",
                    "S00E00004F555420202020204D4F5469\nS30800000012616263BF\nS70500000012E8\n",
                    "kestrin: warning: /S3/C: \"/C\" not read: an option behind /S3 in the same "
                    "argument is not seen; give it as an argument of its own\n"
                    "kestrin: warning: /ROM=12zz: \"zz\" behind /ROM=12 not read\n"},
        // A name at the file system's limit of 255 characters, new and replaced:
        // the new file beside it has a short name of its own.
        ProgramCase{"NameOfTheLongestLength", abc, {"in.bin", std::string(251, 'a') + ".mot"},
                    complete, 0, std::string(251, 'a') + ".mot",
                    "S00E00006161616161616161616161C6\nS1060000616263D3\nS9030000FC\n"},
        ProgramCase{"NameOfTheLongestLengthReplaced",
                    {{"in.bin", "abc"}, {std::string(251, 'a') + ".mot", "old"}},
                    {"in.bin", std::string(251, 'a') + ".mot", "/O"}, complete, 0,
                    std::string(251, 'a') + ".mot",
                    "S00E00006161616161616161616161C6\nS1060000616263D3\nS9030000FC\n"},
        ProgramCase{"ExistingOutputReplacedWithO", {{"in.bin", "abc"}, {"OUT.MOT", "old"}},
                    {"in.bin", "OUT.MOT", "/O"}, complete, 0, "OUT.MOT", abc_records}),
    case_name);

// The image's options: their values, the inputs they name, and what the
// inputs claim; each refused with the old output kept.
const std::map<std::string, std::string> image_files = {
    {"in.bin", "abc"}, {"b.bin", "XYZ"}, {"OUT.MOT", "old"}};
// Like long_option_error, but with /O, so that replacing OUT.MOT is already allowed. The run can
// then get as far as opening the inputs and placing their data, and the old output must still be
// intact when it fails there. The console text is a parameter because these failures end in
// different messages.
ProgramCase image_failure(std::string name, std::vector<std::string> options, std::string console,
                          std::string error) {
  std::vector<std::string> arguments = {"in.bin", "OUT.MOT", "/O"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // As {} stands for the output, both inputs and the "old" in OUT.MOT must come through unchanged,
  // in spite of the /O among the arguments.
  return ProgramCase{std::move(name), image_files, arguments, std::move(console), 1, "", {},
                     std::move(error)};
}
// The end of the message only; a case puts "kestrin: " and the argument as typed in front. The
// same text answers a missing address, one that is not hexadecimal, one beyond 32 bits and a
// missing file name.
const std::string add_form =
    ": give the file and its address: --add=FILE@ADDR, ADDR hexadecimal from 0 to FFFFFFFF\n";
// Because END is excluded, its largest value is 100000000, one past the last address FFFFFFFF, and
// a range can still cover that address. It also makes 10-10 an empty range, which is refused like
// the reversed 20-10. --fill-range and --crop share this text.
const std::string range_form =
    ": give the range as START-END in hexadecimal, END excluded: START from 0 to FFFFFFFF, END "
    "above START and at most 100000000\n";

// The overflow message names in.bin even when other data causes it: b.bin at FFFE reaches 10000,
// and the fill range FFFFF0-1000010 first leaves S2 at 1000000. Overlaps name the first shared
// address, so "aaa" at 10 and at 11 meet at 11, and equal bytes do not excuse it. In
// FillRangePastS3 the input runs past FFFFFFFF; it must be reported as that and not wrap round to
// collide with b.bin at 0.
INSTANTIATE_TEST_SUITE_P(
    ImageFailures, ProgramTest,
    ::testing::Values(
        image_failure("AddWithoutAddress", {"--add=b.bin"}, usage_marker,
                      "kestrin: --add=b.bin" + add_form),
        image_failure("AddAddressNoHex", {"--add=b.bin@12G"}, usage_marker,
                      "kestrin: --add=b.bin@12G" + add_form),
        image_failure("AddAddressBeyond32Bits", {"--add=b.bin@100000000"}, usage_marker,
                      "kestrin: --add=b.bin@100000000" + add_form),
        image_failure("AddWithoutName", {"--add=@100"}, usage_marker,
                      "kestrin: --add=@100" + add_form),
        image_failure("AddNeedsValue", {"--add"}, usage_marker,
                      "kestrin: --add: --add needs a value: --add=FILE@ADDR\n"),
        image_failure("AddElfWithoutName", {"--add-elf="}, usage_marker,
                      "kestrin: --add-elf=: give the ELF file: --add-elf=FILE\n"),
        image_failure("ElfTakesNoValue", {"--elf=1"}, usage_marker,
                      "kestrin: --elf=1: --elf takes no value\n"),
        image_failure("FillRangeBackwards", {"--fill-range=20-10"}, usage_marker,
                      "kestrin: --fill-range=20-10" + range_form),
        image_failure("FillRangeEmpty", {"--fill-range=10-10"}, usage_marker,
                      "kestrin: --fill-range=10-10" + range_form),
        image_failure("FillRangeWithoutEnd", {"--fill-range=10"}, usage_marker,
                      "kestrin: --fill-range=10" + range_form),
        image_failure("CropPastTheAddresses", {"--crop=0-100000001"}, usage_marker,
                      "kestrin: --crop=0-100000001" + range_form),
        image_failure("CropNeedsValue", {"--crop"}, usage_marker,
                      "kestrin: --crop: --crop needs a value: --crop=START-END\n"),
        image_failure("StartAddressBesideElf", {"--elf", "/ROM=200000"},
                      "Start=00200000\n" + usage_marker,
                      "kestrin: /ROM=200000: /ROM= cannot be used with --elf: the ELF file gives "
                      "the addresses\n"),
        image_failure("AddedInputMissing", {"--add=no.bin@100"}, not_found,
                      "kestrin: no.bin: " + system_reason(ENOENT, "File not found.") + "\n"),
        image_failure("AddedElfMissing", {"--add-elf=no.elf"}, not_found,
                      "kestrin: no.elf: " + system_reason(ENOENT, "File not found.") + "\n"),
        image_failure("Overlap", {"--add=b.bin@2"}, cannot_read,
                      "kestrin: in.bin and b.bin both hold data at address 00000002; an address "
                      "takes one value\n"),
        ProgramCase{"OverlapOfEqualBytes", {{"in.bin", "aaa"}, {"b.bin", "aaa"}, {"OUT.MOT", "old"}},
                    {"in.bin", "OUT.MOT", "/O", "/ROM=10", "--add=b.bin@11"},
                    "Start=00000010\n" + cannot_read, 1, "", {},
                    "kestrin: in.bin and b.bin both hold data at address 00000011; an address "
                    "takes one value\n"},
        image_failure("AddedPastS1", {"--add=b.bin@FFFE"}, address_too_large,
                      s1_overflow("in.bin", "00010000")),
        image_failure("FillRangePastS2", {"/S2", "--fill-range=FFFFF0-1000010"},
                      address_too_large, s2_overflow("in.bin", "01000000")),
        image_failure("FillRangePastS3", {"/S3", "/ROM=FFFFFFFE", "--add=b.bin@0"},
                      "Start=FFFFFFFE\n" + address_too_large,
                      "kestrin: in.bin: data past address FFFFFFFF does not fit S3 records\n"),
        ProgramCase{"RawElfUnderStrict",
                    {{"in.bin", "\x7F" "ELF\x02\x01"}, {"OUT.MOT", "old"}},
                    {"in.bin", "OUT.MOT", "/O", "--strict"}, "", 1, "", {},
                    "kestrin: warning: in.bin: begins as an ELF file, converted as raw bytes; "
                    "give --elf to convert the data it loads\n"
                    "kestrin: --strict: a warning about the command line ends the run\n"},
        ProgramCase{"AddedRawElfUnderStrict",
                    {{"in.bin", "abc"}, {"b.elf", "\x7F" "ELF"}, {"OUT.MOT", "old"}},
                    {"in.bin", "OUT.MOT", "/O", "--strict", "--add=b.elf@10"}, "", 1, "", {},
                    "kestrin: warning: b.elf: begins as an ELF file, converted as raw bytes; "
                    "give --add-elf to convert the data it loads\n"
                    "kestrin: --strict: a warning about the command line ends the run\n"}),
    case_name);

// The options that come with the image and leave it as the records show.
INSTANTIATE_TEST_SUITE_P(
    ImageOptions, ProgramTest,
    ::testing::Values(
        ProgramCase{"RawElfConvertedAsItsBytes", {{"in.bin", "\x7F" "ELF"}},
                    {"in.bin", "OUT.MOT"}, complete, 0, "OUT.MOT",
                    out_mot_header + "\n" + s1(0, "\x7F" "ELF") + "\n" + s9(0) + "\n",
                    "kestrin: warning: in.bin: begins as an ELF file, converted as raw bytes; "
                    "give --elf to convert the data it loads\n"},
        ProgramCase{"FillWithoutPadOrRangeWarns", abc, {"in.bin", "OUT.MOT", "--fill=00"},
                    complete, 0, "OUT.MOT", abc_records,
                    "kestrin: warning: --fill=00: nothing is filled without --pad or "
                    "--fill-range\n"},
        // Behind "--" every argument is a name, an absolute path too.
        ProgramCase{"DoubleDashEndsTheOptions", {{"--in.bin", "abc"}},
                    {"/S3", "--", "--in.bin", "--OUT.MOT"}, complete, 0, "--OUT.MOT",
                    s0("--OUT   MOT") + "\n" + s3(0, "abc") + "\n" + s7(0) + "\n"},
        ProgramCase{"DoubleDashTwiceSecondIsAName", {{"in.bin", "abc"}},
                    {"in.bin", "--", "--"}, complete, 0, "--",
                    s0("--         ") + "\n" + s1(0, "abc") + "\n" + s9(0) + "\n"}),
    case_name);

// Several rows hold two faults at once or a fault beside an existing file, which fixes the order
// of the checks: a missing input comes before an address that is too large, and the same file
// named twice comes before any question about replacing it. system_reason gets an errno value and
// the Windows wording because one errno can have two Windows texts: ENOENT appears here as "File
// not found." and as "Path not found.".
INSTANTIATE_TEST_SUITE_P(
    Failures, ProgramTest,
    ::testing::Values(
        ProgramCase{"MissingInput", {}, {"in.bin", "OUT.MOT"}, not_found, 1, "OUT.MOT", {},
                    "kestrin: in.bin: " + system_reason(ENOENT, "File not found.") + "\n"},
        // The missing file is reported, not the address that is also too large.
        ProgramCase{"MissingInputBeforeAddress", {}, {"in.bin", "OUT.MOT", "/ROM=10000"},
                    "Start=00010000\n" + not_found, 1, "OUT.MOT", {},
                    "kestrin: in.bin: " + system_reason(ENOENT, "File not found.") + "\n"},
        ProgramCase{"S1StartTooLarge", abc, {"in.bin", "OUT.MOT", "/ROM=10000"},
                    "Start=00010000\n" + address_too_large, 1, "OUT.MOT", {},
                    s1_overflow("in.bin", "00010000")},
        ProgramCase{"S2StartTooLarge", abc, {"in.bin", "OUT.MOT", "/ROM=1000000", "/S2"},
                    "Start=01000000\n" + address_too_large, 1, "OUT.MOT", {},
                    s2_overflow("in.bin", "01000000")},
        ProgramCase{"S1StartFarTooLarge", abc, {"in.bin", "OUT.MOT", "/ROM=123456"},
                    "Start=00123456\n" + address_too_large, 1, "OUT.MOT", {},
                    s1_overflow("in.bin", "00123456")},
        // The first address past the family's end, not the start, is named.
        ProgramCase{"S1DataPastFFFF", abc, {"in.bin", "OUT.MOT", "/ROM=FFFE"},
                    "Start=0000FFFE\n" + address_too_large, 1, "OUT.MOT", {},
                    s1_overflow("in.bin", "00010000")},
        ProgramCase{"S2DataPastFFFFFF", abc, {"in.bin", "OUT.MOT", "/ROM=FFFFFE", "/S2"},
                    "Start=00FFFFFE\n" + address_too_large, 1, "OUT.MOT", {},
                    s2_overflow("in.bin", "01000000")},
        ProgramCase{"OutputDirectoryMissing", abc, {"in.bin", "no/OUT.MOT"}, cannot_create, 1,
                    "no/OUT.MOT", {},
                    "kestrin: no/OUT.MOT: " + system_reason(ENOENT, "Path not found.") + "\n"},
        // The empty name can be neither opened nor created: told before any
        // conversion, as for any name that cannot be created.
        ProgramCase{"EmptyInputName", abc, {"", "OUT.MOT"}, not_found, 1, "OUT.MOT", {},
                    "kestrin: : " + system_reason(ENOENT, "Path not found.") + "\n"},
        ProgramCase{"EmptyOutputName", abc, {"in.bin", ""}, cannot_create, 1, "", {},
                    "kestrin: : " + system_reason(ENOENT, "Path not found.") + "\n"},
        ProgramCase{"SameFileTwice", abc, {"in.bin", "in.bin", "/O"}, cannot_create, 1,
                    "in.bin", "abc", "kestrin: in.bin: the same file as the input in.bin\n"},
        ProgramCase{"SameFileThroughOtherPath", abc, {"in.bin", "./in.bin", "/O"},
                    cannot_create, 1, "in.bin", "abc",
                    "kestrin: ./in.bin: the same file as the input in.bin\n"},
        // No question first: its yes could only fail.
        ProgramCase{"SameFileTwiceWithoutO", abc, {"in.bin", "in.bin"}, cannot_create, 1,
                    "in.bin", "abc", "kestrin: in.bin: the same file as the input in.bin\n"}),
    case_name);

// Pairs the last start that fits with the first that does not. Three bytes from FFFD end exactly
// at FFFF; from FFFFFFFE the third would lie past FFFFFFFF. An empty input has no data to place,
// so it may start at FFFF. The closing record repeats the start address, not the end: S903FFFD00
// for data from FFFD, where 03 + FF + FD gives 1FF and the complement of FF is 00.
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
                    "Start=FFFFFFFE\n" + address_too_large, 1, "o", {},
                    "kestrin: in.bin: data past address FFFFFFFF does not fit S3 records\n"}),
    case_name);

// Linux lets a directory be opened for reading, so a successful open is not enough to accept an
// input. The start address 10000 is too large for S1 as well; expecting the directory's message
// shows that the input is judged before the address.
TEST(ProgramTest, DirectoryIsNoDataFile) {
  ScratchDirectory scratch;
  ASSERT_EQ(::mkdir((scratch / "dir").c_str(), 0755), 0);
  const ChildResult result = run_kestrin(scratch, {"dir", "o", "/ROM=10000"});
  EXPECT_EQ(result.out, "Start=00010000\n" + cp932(not_found));
  EXPECT_EQ(result.err, "kestrin: dir: Is a directory\n");
  EXPECT_EQ(result.exit_status, 1);
  // The output must not have been created before the input was found unusable.
  EXPECT_FALSE(file_exists(scratch / "o"));
}

// Both names lead to one inode, so comparing paths, even resolved ones, would not notice it; the
// files themselves have to be compared. /O takes the question about the existing output out of the
// way, which leaves this check as what protects the input.
TEST(ProgramTest, SameFileThroughHardLink) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ASSERT_EQ(::link((scratch / "in.bin").c_str(), (scratch / "link.bin").c_str()), 0);
  const ChildResult result = run_kestrin(scratch, {"in.bin", "link.bin", "/O"});
  EXPECT_EQ(result.out, cp932(cannot_create));
  EXPECT_EQ(result.err, "kestrin: link.bin: the same file as the input in.bin\n");
  EXPECT_EQ(result.exit_status, 1);
  // The message alone would not be enough: opening the output with truncation before the
  // comparison would already have emptied the input.
  EXPECT_EQ(read_file(scratch / "in.bin"), "abc");
}

// The directory is writable for everyone, so a new file could be made in it and renamed over
// OUT.MOT. The test demands that the read-only mode of the existing file is respected all the
// same, even with /O.
TEST(ProgramTest, ReadOnlyOutputCannotBeCreated) {
  ScratchDirectory scratch;
  // The permission bits do not hold root back, hence the special preparation and the matching way
  // to run the program below. The test writes no in.bin of its own, so the input it names has to
  // come out of this call.
  prepare_unprivileged_run(scratch, 0777);
  write_file_with_mode(scratch / "OUT.MOT", "old", 0444);
  const ChildResult result = run_kestrin_where_modes_bind(scratch, {"in.bin", "OUT.MOT", "/O"});
  EXPECT_EQ(result.out, cp932(cannot_create));
  EXPECT_EQ(result.err, "kestrin: OUT.MOT: Permission denied\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

// Input from a pipe has no size in advance: it converts all the same.
TEST(ProgramTest, ConvertsFromPipe) {
  ScratchDirectory scratch;
  ChildOptions options;
  // The child reads these bytes through /dev/stdin. That name begins with a slash, yet standard
  // error must stay empty further down, so it has to pass as a file name without a warning.
  options.stdin_bytes = "abc";
  const ChildResult result = run_kestrin(scratch, {"/dev/stdin", "OUT.MOT"}, options);
  EXPECT_EQ(result.out, cp932(complete));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
}

// Without a size in advance, the first record past the address space stops
// the run, and the incomplete output is removed.
TEST(ProgramTest, DataPastAddressSpaceFromPipe) {
  // One run with input from a pipe: its arguments, the number of bytes fed in, and the console
  // text, status and standard error expected of it.
  struct Case {
    std::vector<std::string> arguments;
    std::size_t size;
    std::string console;
    int status;
    std::string error;
  };
  const std::string start_ff00 = "Start=00FFFF00\n";
  // Two pairs, one byte apart. From address 0, 0x10000 bytes end at FFFF and fit S1, and one more
  // needs 10000. From FFFF00, 0x100 bytes end at FFFFFF and fit S2, and one more needs 1000000. A
  // limit that is off by one fails one half of a pair.
  for (const Case& c : {
           Case{{"/dev/stdin", "OUT.MOT"}, 0x10001, address_too_large, 1,
                s1_overflow("/dev/stdin", "00010000")},
           Case{{"/dev/stdin", "OUT.MOT"}, 0x10000, complete, 0, ""},
           Case{{"/dev/stdin", "OUT.MOT", "/S2", "/ROM=FFFF00"}, 0x101,
                start_ff00 + address_too_large, 1, s2_overflow("/dev/stdin", "01000000")},
           Case{{"/dev/stdin", "OUT.MOT", "/S2", "/ROM=FFFF00"}, 0x100,
                start_ff00 + complete, 0, ""}}) {
    SCOPED_TRACE(c.size);
    const std::string input = random_bytes(c.size, 7);
    DirectoryState expected;
    // A failing case leaves the expected state empty: the input comes from standard input, so the
    // directory holds nothing before the run and must hold nothing after it, neither OUT.MOT nor
    // any other file made on the way.
    if (c.status == 0) {
      // The records of the same bytes in a regular file, which srec_cat and
      // objcopy read back in InteropTest.
      ScratchDirectory regular;
      write_file(regular / "in.bin", input);
      // Only the input's name changes. The header record is made from the output's name, so both
      // runs must keep OUT.MOT for their files to be equal byte for byte.
      std::vector<std::string> arguments = c.arguments;
      arguments[0] = "in.bin";
      ASSERT_EQ(run_kestrin(regular, arguments).exit_status, 0);
      expected.entries["OUT.MOT"] = read_file(regular / "OUT.MOT");
    }
    ScratchDirectory scratch;
    ChildOptions options;
    options.stdin_bytes = input;
    const ChildResult result = run_kestrin(scratch, c.arguments, options);
    EXPECT_EQ(result.out, cp932(c.console));
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.exit_status, c.status);
    // Compares the whole directory and not just OUT.MOT, so a leftover from an interrupted
    // conversion is noticed too.
    EXPECT_EQ(directory_state(scratch), expected);
  }
}

// A regular file may hold more than its size said: files in /proc say 0.
// The conversion goes on to the real end of the data.
TEST(ProgramTest, FileLongerThanItsSizeConvertsToTheEnd) {
  // The child opens /proc/self/cmdline, so "self" is the child and the data is its own command
  // line. The test can therefore work out the content from the arguments it passes, though the
  // file gives its size as 0. Trusting that size would yield an output without data.
  ScratchDirectory scratch;
  const std::vector<std::string> arguments = {"/proc/self/cmdline", "OUT.MOT", "/L8"};
  const ChildResult result = run_kestrin(scratch, arguments);
  EXPECT_EQ(result.out, cp932(complete));
  EXPECT_EQ(result.exit_status, 0);

  // What the program read: its name and arguments, each ending in a zero byte.
  std::string command_line = kestrin_program() + '\0';
  // The zero is added as a character. As the string literal "\0" it would count as empty text and
  // add nothing, and the rebuilt command line would lack its separators.
  for (const std::string& argument : arguments) command_line += argument + '\0';
  // The second run gets the rebuilt bytes through a pipe, where no size is given. Its own command
  // line differs from the first, but that does not matter, as it reads standard input; the output
  // name and /L8 must be the same for the files to match.
  ScratchDirectory piped;
  ChildOptions options;
  options.stdin_bytes = command_line;
  const ChildResult from_pipe = run_kestrin(piped, {"/dev/stdin", "OUT.MOT", "/L8"}, options);
  ASSERT_EQ(from_pipe.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), read_file(piped / "OUT.MOT"));
}

// /dev/zero never reports an end, so the address limit is what ends this run. S1 takes 65536 bytes
// from address 0, and the next one would lie at 10000, the address in the message. A program that
// read all its input before checking would not come back.
TEST(ProgramTest, EndlessDeviceStopsAtAddressLimit) {
  ScratchDirectory scratch;
  const ChildResult result = run_kestrin(scratch, {"/dev/zero", "OUT.MOT"});
  EXPECT_EQ(result.out, cp932(address_too_large));
  EXPECT_EQ(result.err, s1_overflow("/dev/zero", "00010000"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
}

// On Linux /dev/full accepts being opened and then refuses writes with ENOSPC, so the failure
// comes after the output was opened without trouble. /O is needed because the device already
// exists.
TEST(ProgramTest, WriteFailureOnDevice) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  const ChildResult result = run_kestrin(scratch, {"in.bin", "/dev/full", "/O"});
  EXPECT_EQ(result.out, cp932(cannot_write));
  EXPECT_EQ(result.err, "kestrin: /dev/full: No space left on device\n");
  EXPECT_EQ(result.exit_status, 1);
  // A failed run removes its incomplete output, but a device named by the user is not something
  // the run made. Running as root, a removal would really take the node away.
  EXPECT_TRUE(file_exists("/dev/full"));
}

// Repeats the write failures for each entry of conversion_paths. An entry brings the input size
// and a steering value, which environment_for turns into the child's environment.
class WriteFailureTest : public ::testing::TestWithParam<ConversionPath> {};

// A file-size limit makes writes fail at the first write, inside the header,
// a few blocks in, or only at the last write, which falls one byte short;
// SIGXFSZ is at its default, as a user's shell leaves it. A failed run leaves
// the directory as it was before the run.
TEST_P(WriteFailureTest, FileSizeLimit) {
  const std::string input = random_bytes(GetParam().input_size, 3);
  // The size of a complete output, needed for the limit that falls one byte short. It is declared
  // outside the block so that the reference directory, with its large files, is gone before the
  // limited runs begin.
  std::size_t whole_size = 0;
  {
    ScratchDirectory reference;
    write_file(reference / "in.bin", input);
    // This run has no size limit and none of the steering, so whole_size - 1 relies on every path
    // writing the same number of bytes as this one.
    ASSERT_EQ(run_kestrin(reference, {"in.bin", "OUT.MOT", "/S3"}).exit_status, 0);
    whole_size = read_file(reference / "OUT.MOT").size();
  }
  // The header line is 33 bytes with its newline, so 20 falls inside it. A full S3 line takes 47
  // bytes for 16 bytes of data, so the input must be somewhat over 1,021,000 bytes for the limit
  // of 3000000 to be reached at all; a smaller input_size would let that run succeed and fail the
  // test.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{20}, std::size_t{3000000},
                                  whole_size - 1}) {
    SCOPED_TRACE(limit);
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", input);
    // Taken anew for every limit, since each round has its own directory. It holds just in.bin, so
    // the comparison at the end covers the unchanged input and the absence of OUT.MOT and of any
    // other file.
    const DirectoryState before_the_run = directory_state(scratch);
    ChildOptions options;
    options.file_size_limit = limit;
    options.environment = environment_for(GetParam().steering);
    const ChildResult result =
        run_kestrin(scratch, {"in.bin", "OUT.MOT", "/S3"}, options);
    EXPECT_EQ(result.out, cp932(cannot_write));
    EXPECT_EQ(result.err, "kestrin: OUT.MOT: File too large\n");
    // By default SIGXFSZ kills the process at the first write past the limit. A signal of 0 shows
    // that the program lived on, saw the write fail with EFBIG and could report it and clean up.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(directory_state(scratch), before_the_run);
  }
}

// path_name gives each path a readable test name, in the way case_name does for the tables above.
INSTANTIATE_TEST_SUITE_P(Paths, WriteFailureTest, ::testing::ValuesIn(conversion_paths),
                         path_name);

// A close that fails (as on a full network file system) is a write failure.
TEST(ProgramTest, CloseFailureRemovesIncompleteFile) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ChildOptions options;
  // The variable names the file whose close is to fail, and the preloaded library acts on it; the
  // message expected below is the text of EIO. The writes themselves go through, so a program that
  // ignored the result of close would claim success here.
  options.environment = with_preloaded_library({"KESTRIN_TEST_FAIL_CLOSE=OUT.MOT"});
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT"}, options);
  EXPECT_EQ(result.out, cp932(cannot_write));
  EXPECT_EQ(result.err, "kestrin: OUT.MOT: Input/output error\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
}

// Reading /proc/self/mem at offset 0 fails with an I/O error: a read error
// ends the run instead of passing for the end of the data.
TEST(ProgramTest, ReadFailureRemovesIncompleteFile) {
  ScratchDirectory scratch;
  // Standard output has to say that reading failed, not that the file was not found: the open
  // succeeds and the error comes with the first read.
  const ChildResult result = run_kestrin(scratch, {"/proc/self/mem", "OUT.MOT"});
  EXPECT_EQ(result.out, cp932(cannot_read));
  EXPECT_EQ(result.err, "kestrin: /proc/self/mem: Input/output error\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
}

// Standard output named as the output file, by /dev/stdout or by the name of
// the file it is redirected to: the records go there exactly, the texts to
// standard error, and no question is asked, as the shell has made the file.
TEST(ProgramTest, RecordsToStandardOutputRedirectedToFile) {
  // One way to send standard output to fw.mot: the program's arguments, the shell's redirection
  // and the text expected in front of the common records.
  struct Case {
    std::vector<std::string> arguments;
    std::string redirection;
    std::string start;  // of the file: the header, behind what it held when appending
  };
  // With ">" the shell empties fw.mot before the program starts, so "old" is gone and the file
  // begins with the header for /dev/stdout, whose eleven characters fill the name field exactly.
  // With ">>" the earlier content must stay, and the records follow it; writing from the start of
  // the file or replacing it would lose "old".
  for (const Case& c : {Case{{"in.bin", "/dev/stdout", "/ROM=100"}, "> fw.mot",
                             "S00E00002F6465762F7374646F7574B1\n"},
                        Case{{"in.bin", "fw.mot", "/ROM=100"}, ">> fw.mot",
                             "old\nS00E000066772020202020206D6F7404\n"}}) {
    SCOPED_TRACE(c.redirection);
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", "abc");
    write_file(scratch / "fw.mot", "old\n");  // exists: a question would read the "n"
    ChildOptions options;
    // If the program did ask whether to replace the file, this answer would refuse, and the run
    // would end without the records checked below.
    options.stdin_bytes = "n";
    const ChildResult result = run_program(
        "/bin/sh",
        {"-c", "cd '" + scratch.path() + "' && exec " + shell_command(kestrin_command(c.arguments)) +
                   " " + c.redirection},
        options);
    // The shell has pointed standard output at the file, so nothing reaches the test by that way.
    // Texts that went there would stand among the records and show in the comparison of fw.mot.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Start=00000100\n" + cp932(complete));
    EXPECT_EQ(result.exit_status, 0);
    // The same records end both files. The data starts at 100: 06 + 01 + 00 + 61 + 62 + 63 gives
    // 12D, and the complement of 2D is D2.
    EXPECT_EQ(read_file(scratch / "fw.mot"), c.start + "S1060100616263D2\nS9030100FB\n");
  }
}

// The null device as the output with standard output sent there too
// (`> /dev/null`): nothing can be read back from it, so the texts go where
// standard output goes, and standard error stays quiet.
TEST(ProgramTest, NullDeviceAsOutputAndStandardOutputKeepsTheTextsThere) {
  // This is the counterpart to the redirection to a file, where the texts move to standard error.
  // Here output and standard output are again the same, but that move must not happen.
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  const ChildResult result = run_program(
      "/bin/sh", {"-c", "cd '" + scratch.path() + "' && exec " +
                            shell_command(kestrin_command({"in.bin", "/dev/null", "/ROM=100", "/O"})) +
                            " > /dev/null"});
  // What was sent to /dev/null cannot be inspected, so the empty standard error is the evidence:
  // the Start= line for /ROM=100 would show up here if the texts had been moved.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

TEST(ProgramTest, RecordsThroughPipeIntoSrecCat) {
  // A missing tool fails the test and does not skip it, so an incomplete installation cannot pass
  // for a successful check.
  ASSERT_TRUE(on_path("srec_cat")) << "srec_cat not found: install the Debian package srecord";
  ScratchDirectory scratch;
  const std::string input = random_bytes(5000, 11);
  write_file(scratch / "in.bin", input);
  const std::string kestrin =
      shell_command(kestrin_command({"in.bin", "/dev/stdout", "/ROM=200000", "/S2"}));
  // The pipe's reader is srec_cat; kestrin's status and standard error are
  // kept in files.
  const ChildResult result = run_program(
      "/bin/sh", {"-c", "cd '" + scratch.path() + "' && { " + kestrin +
                            " 2>err; echo $? >status; } | srec_cat - -motorola -offset -0x200000 "
                            "-o back.bin -binary"});
  // The status of a pipeline is that of its last command, so this is srec_cat's result. The
  // program's own status would be lost, which is why the shell writes it to a file that is checked
  // next.
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(scratch / "status"), "0\n");
  // The records travel through standard output, so the texts must be on standard error; one of
  // them inside the pipe would be read by srec_cat as a broken record.
  EXPECT_EQ(read_file(scratch / "err"), "Start=00200000\n" + cp932(complete));
  // The offset of -0x200000 moves the data back to address 0, so back.bin starts with the first
  // input byte and can be compared directly. EXPECT_TRUE on the comparison keeps 5000 binary bytes
  // out of the failure message, which EXPECT_EQ would print.
  EXPECT_TRUE(read_file(scratch / "back.bin") == input);
}

// Standard error stays empty and the example in the repository converts.
// The example is passed by a relative name: an absolute one such as
// "/check/..." would be read as the /C option.
TEST(ProgramTest, ConvertsTheRepositoryExample) {
  ScratchDirectory scratch;
  // Copied into the scratch directory so that the program can be given the plain name firmware.bin
  // and the repository's own file is not touched.
  write_file(scratch / "firmware.bin", read_file(KESTRIN_EXAMPLE_DIR "/firmware.bin"));
  const ChildResult result =
      run_kestrin(scratch, {"firmware.bin", "OUTfile.mot", "/ROM=200000", "/S3", "/L32"});
  // The records below follow from /L32: the count 25 is 37, four address bytes, 32 of data and the
  // checksum. Nine such records reach 200120, and the last, with count 11, which is 17, holds the
  // remaining 12 bytes, 300 in all. The header keeps the lower case of "OUTfile" and "mot".
  EXPECT_EQ(result.out, "Start=00200000\n" + cp932(complete));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  // The whole file, which srec_cat and objcopy read back to firmware.bin.
  EXPECT_EQ(read_file(scratch / "OUTfile.mot"),
            "S00E00004F555466696C65206D6F74E9\n"
            "S32500200000365F7BAFC6BA390009041FA9CA15820C962EA75AA40C3AEECCA065F1DE318EA262\n"
            "S3250020002088A2D51D65A622CB80338D639E425ECD416648AB8490BB3F277317E04A2B3524D1\n"
            "S325002000407F60ACFC7F367AF3F38E3B4253511FE4FC0A1710C0C4D05DCE35D2D4CD29E83097\n"
            "S32500200060174787EDD182A7BB6E5D204CB4CC9DB4D625448543E1DB01EF53869645363616E2\n"
            "S325002000801C0359D041AE5397A00FB23FA0956BE52F16C0C961C8C13F564C7F37CE9B8AC8EA\n"
            "S325002000A0C3A9CB16B6389DB84BB13A01CD0D7D91A3BA6399C55FA4BB7DC352177C83489A05\n"
            "S325002000C07DC428C0BD6F5428D81B8A0891C9A06153D1E3D4C845C703764E3B405EF9416957\n"
            "S325002000E0E0EA9E7DCB84CF6BE2439FC9D18A4ABD9390F8576F46BA0197200F8F294023BEFC\n"
            "S32500200100AE039A5FEB286C93A04F031FD0351BB69F92E62A9C1B9E9439A9FC2DDDBFA1693B\n"
            "S3110020012021CAC87D2F1A9AC46FD4759D81\n"
            "S70500200000DA\n");
}

}  // namespace
}  // namespace kestrin::testing
