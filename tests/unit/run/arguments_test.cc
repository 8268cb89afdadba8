// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/arguments.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::run {

// Hands lists of arguments to scan_arguments and checks what comes back: names, settings, start
// lines, warnings and errors. ScanCase rows go through expect_scan once in each of two locales and
// cover the slash options. Two further suites cover the long options, one for errors that make the
// scan unusable and one for the image settings, where no warning may appear. The tests put a
// program name in front of each list, so the argument places in the tables count from 1.
void PrintTo(const ScanWarning& w, std::ostream* out) {
  *out << "{kind " << static_cast<int>(w.kind) << ", argument " << w.argument << ", text ["
       << w.text << "], option [" << w.option << "], value " << w.value << "}";
}

namespace {

struct ScanCase {
  std::vector<std::string> arguments;  // after the program name
  // When false, the names and settings of the row are not compared; the start lines and warnings
  // still are.
  bool usable;
  std::string input_name;
  std::string output_name;
  Settings settings;
  // One value for each /ROM= that was scanned, even if its number could not be read: "/ROM=5",
  // "/ROM=", "/ROM=zz" give 5 three times.
  std::vector<std::uint32_t> start_lines;
  // What the user is told was read otherwise than typed, in order.
  std::vector<ScanWarning> warnings = {};
};

void PrintTo(const ScanCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << "[" << argument << "]";
}

// A warning about argv[argument].
ScanWarning warn(WarningKind kind, int argument, std::string text, std::string option = "",
                 std::uint32_t value = 0) {
  // The value is what the scan went on with, where the kind has one: "/L4" gives the text "4", the
  // option "/L4" and the value 8, because 4 was raised to 8. Other kinds leave it 0.
  return {kind, argument, std::move(text), std::move(option), value};
}
using enum WarningKind;

// Builds the expected settings of a row. The address bytes are 2, 3 or 4 for /S1, /S2 and /S3, /C
// sets twos_complement and /O sets skip_prompt; fields without a parameter keep their defaults.
Settings with(std::int16_t address_bytes, std::int16_t record_length,
              bool twos_complement, bool skip_prompt, std::uint32_t start) {
  Settings settings;
  settings.format.address_bytes = address_bytes;
  settings.format.record_length = record_length;
  settings.format.twos_complement = twos_complement;
  settings.skip_overwrite_prompt = skip_prompt;
  settings.start_address = start;
  return settings;
}

// Expected wherever no option changes a setting. The rows rely on it meaning 2 address bytes, a
// record length of 16, both flags off and start address 0.
const Settings defaults;

std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  // The brackets make an empty argument, or a blank inside one as in "/L 40", visible in a failure
  // message.
  for (const std::string& argument : arguments) text += "[" + argument + "] ";
  return text;
}

// Sets the process's locale for one scope. The scanner must follow the
// ASCII rules whatever the locale is.
class ScopedLocale {
 public:
  // A null name only asks for the current locale. The answer is copied into a string because the
  // next setlocale call may overwrite the buffer it points to, and the destructor needs the name
  // afterwards.
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    // For a locale the system lacks, setlocale returns null and changes nothing, so the caller
    // must check set() or it would test the old locale unawares.
    set_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  // Runs on an early return from a failed ASSERT too, so no later test inherits the locale.
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  bool set() const { return set_; }

 private:
  std::string previous_;
  bool set_ = false;
};

void expect_scan(const ScanCase& c, const std::vector<const char*>& argv) {
  const ScannedArguments scanned =
      scan_arguments(static_cast<int>(argv.size()), argv.data());
  SCOPED_TRACE(describe(c.arguments));
  EXPECT_EQ(scanned.usable, c.usable);
  EXPECT_EQ(scanned.start_lines, c.start_lines);
  EXPECT_EQ(scanned.warnings, c.warnings);
  if (!c.usable) return;
  // Comparing a null pointer with a std::string is undefined, so the function must stop here if a
  // name is missing.
  ASSERT_NE(scanned.input_name, nullptr);
  ASSERT_NE(scanned.output_name, nullptr);
  EXPECT_EQ(scanned.input_name, c.input_name);
  EXPECT_EQ(scanned.output_name, c.output_name);
  // The run opens the files by the arguments at these places.
  EXPECT_EQ(argv.at(static_cast<std::size_t>(scanned.input_argument)), scanned.input_name);
  // Both sides are C string pointers, which EXPECT_EQ compares by address. The place must
  // therefore lead to the very argument the name came from; another argument with the same text
  // would not do.
  EXPECT_EQ(argv.at(static_cast<std::size_t>(scanned.output_argument)), scanned.output_name);
  EXPECT_EQ(scanned.settings.format.address_bytes, c.settings.format.address_bytes);
  EXPECT_EQ(scanned.settings.format.record_length, c.settings.format.record_length);
  EXPECT_EQ(scanned.settings.format.twos_complement, c.settings.format.twos_complement);
  EXPECT_EQ(scanned.settings.skip_overwrite_prompt,
            c.settings.skip_overwrite_prompt);
  EXPECT_EQ(scanned.settings.start_address, c.settings.start_address);
}

class ScanArgumentsTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanArgumentsTest, FillsSettingsAndNames) {
  const ScanCase& c = GetParam();
  std::vector<const char*> argv = {"kestrin"};
  // argv holds only pointers into the strings of the test parameter, which outlive the scan.
  for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
  for (const char* locale : {"C", "C.UTF-8"}) {
    // Declared inside the loop so that the old locale is back before the next one is set.
    const ScopedLocale in_locale(locale);
    ASSERT_TRUE(in_locale.set()) << "no locale " << locale << " (Debian libc-bin)";
    SCOPED_TRACE(locale);
    expect_scan(c, argv);
  }
}


// Each row ends with fewer than two names, so none is usable. "/C" and "/O" are two arguments but
// no name at all, and "/ROM=10" gives a start line only once a second argument makes the scan
// begin.
INSTANTIATE_TEST_SUITE_P(
    Usage, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{}, false, "", "", defaults, {}},
        // With fewer than two arguments nothing is scanned: no Start line.
        ScanCase{{"/ROM=10"}, false, "", "", defaults, {}},
        ScanCase{{"IN.BIN", "/C", "/O"}, false, "", "", defaults, {}},
        ScanCase{{"/ROM=10", "IN.BIN"}, false, "", "", defaults, {0x10}},
        ScanCase{{"/C", "/O"}, false, "", "", defaults, {}}));

// An argument that begins with "/" is a name unless a known option is recognised in it.
// "/work/in.bin" has none and stays a name, while "/opt/boot.bin" is read as /O; that leaves
// "out.mot" as the only name and the scan unusable. "/X/C" is no name because of its /C, and the
// /X is reported as unknown. Any name after the second is dropped with an extra_name warning.
INSTANTIATE_TEST_SUITE_P(
    Names, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"IN.BIN", "OUT.MOT", "EXTRA.TXT"}, true, "IN.BIN", "OUT.MOT", defaults, {},
                 {warn(extra_name, 3, "EXTRA.TXT")}},
        ScanCase{{"/C", "in", "/O", "out"}, true, "in", "out", with(2, 16, true, true, 0), {}},
        // Not options: taken as names while fewer than two are known, each
        // with a warning that it may have been meant as an option.
        ScanCase{{"/X", "out"}, true, "/X", "out", defaults, {}, {warn(name_like_option, 1, "/X")}},
        ScanCase{{"/", "/RO"}, true, "/", "/RO", defaults, {},
                 {warn(name_like_option, 1, "/"), warn(name_like_option, 2, "/RO")}},
        ScanCase{{"/ROM", "/ROMX"}, true, "/ROM", "/ROMX", defaults, {},
                 {warn(name_like_option, 1, "/ROM"), warn(name_like_option, 2, "/ROMX")}},
        ScanCase{{"/XC", "o"}, true, "/XC", "o", defaults, {}, {warn(name_like_option, 1, "/XC")}},
        // A path below the root directory, or a name with an extension, is
        // plainly a file.
        ScanCase{{"/tmp/in.bin", "/x.mot"}, true, "/tmp/in.bin", "/x.mot", defaults, {}},
        // /X/C is an option argument: its /C is recognised.
        ScanCase{{"/X/C", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {},
                 {warn(unknown_options, 1, "/X")}},
        // Only an argument that begins with "/" can be an option.
        ScanCase{{"a/C", "b"}, true, "a/C", "b", defaults, {}},
        ScanCase{{"", "o"}, true, "", "o", defaults, {}},
        ScanCase{{"\x83/C", "o"}, true, "\x83/C", "o", defaults, {}},
        ScanCase{{"/\x83", "/\x83/O", "o"}, true, "/\x83", "o", with(2, 16, false, true, 0), {},
                 {warn(name_like_option, 1, "/\x83"), warn(unknown_options, 2, "/\x83")}},
        // An absolute path is an option when its first letter is one.
        ScanCase{{"/work/in.bin", "o"}, true, "/work/in.bin", "o", defaults, {}},
        ScanCase{{"/check/in.bin", "o", "p"}, true, "o", "p", with(2, 16, true, false, 0), {},
                 {warn(name_read_as_option, 1, "", "/C")}},
        ScanCase{{"/srv/in.bin", "o", "p"}, true, "o", "p", defaults, {},
                 {warn(name_read_as_option, 1, "", "/S")}},
        ScanCase{{"/opt/boot.bin", "out.mot"}, false, "", "", defaults, {},
                 {warn(name_read_as_option, 1, "", "/O")}},
        ScanCase{{"/lib/in.bin", "o", "p"}, true, "o", "p", defaults, {},
                 {warn(name_read_as_option, 1, "", "/L")}},
        ScanCase{{"/rom=x/in.bin", "o", "p"}, true, "o", "p", defaults, {0},
                 {warn(name_read_as_option, 1, "", "/ROM=")}},
        ScanCase{{"/o.mot", "i", "o"}, true, "i", "o", with(2, 16, false, true, 0), {},
                 {warn(name_read_as_option, 1, "", "/O")}},
        // A number with a fraction is no name.
        ScanCase{{"/L1.5", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "1", "/L1", 8), warn(text_not_read, 1, ".5", "/L1")}},
        // The forms that keep a name beginning with "/" a name.
        ScanCase{{"//opt/boot.bin", "o"}, true, "//opt/boot.bin", "o", defaults, {}}));

// The number is hexadecimal with or without "0x". A negative one wraps in 32 bits: -10 is
// 0x100000000 - 0x10 = 0xFFFFFFF0. One that does not fit a signed 32-bit integer stops at the
// nearest limit, 0x7FFFFFFF for 100000000 and 0x80000000 for -123456789. Reading ends at the first
// character that is no digit, so "12G4" gives 0x12 and a warning about "G4".
INSTANTIATE_TEST_SUITE_P(
    StartAddress, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"/rom=1a2b", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x1A2B), {0x1A2B}},
        ScanCase{{"i", "/RoM=0x1A2B", "o"}, true, "i", "o", with(2, 16, false, false, 0x1A2B), {0x1A2B}},
        ScanCase{{"i", "o", "/ROM=0X1a2b"}, true, "i", "o", with(2, 16, false, false, 0x1A2B), {0x1A2B}},
        ScanCase{{"/ROM=-10", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0xFFFFFFF0), {0xFFFFFFF0},
                 {warn(negative_start_address, 1, "-10", "/ROM=", 0xFFFFFFF0)}},
        ScanCase{{"/ROM=100000000", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x7FFFFFFF), {0x7FFFFFFF},
                 {warn(start_address_too_large, 1, "100000000", "/ROM=", 0x7FFFFFFF)}},
        ScanCase{{"/ROM=12G4", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x12), {0x12},
                 {warn(text_not_read, 1, "G4", "/ROM=12")}},
        // An unreadable number keeps the earlier value and still prints it.
        ScanCase{{"/ROM=5", "/ROM=", "/ROM=zz", "i", "o"}, true, "i", "o", with(2, 16, false, false, 5), {5, 5, 5},
                 {warn(no_hex_digits, 2, "", "/ROM=", 5), warn(no_hex_digits, 3, "zz", "/ROM=", 5)}},
        ScanCase{{"/ROM=", "i", "o"}, true, "i", "o", defaults, {0}, {warn(no_hex_digits, 1, "", "/ROM=", 0)}},
        // "ROM=" ends the argument: the /C behind the number is not seen.
        ScanCase{{"/ROM=10/C", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x10), {0x10},
                 {warn(text_not_read, 1, "/C", "/ROM=10")}},
        ScanCase{{"/C/ROM=10", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0x10), {0x10}},
        // /L at the end of its argument looks at nothing behind it.
        ScanCase{{"/L", "/ROM=100", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x100), {0x100},
                 {warn(no_decimal_digits, 1, "", "/L", 16)}},
        // One "H" behind the digits is the hexadecimal suffix, no text left over.
        ScanCase{{"i", "o", "/ROM=8000H"}, true, "i", "o", with(2, 16, false, false, 0x8000), {0x8000}},
        ScanCase{{"/rom=8000hH", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x8000), {0x8000},
                 {warn(text_not_read, 1, "H", "/ROM=8000H")}},
        ScanCase{{"/ROM=8000H/C", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x8000), {0x8000},
                 {warn(text_not_read, 1, "/C", "/ROM=8000H")}},
        ScanCase{{"/ROM=H", "i", "o"}, true, "i", "o", defaults, {0}, {warn(no_hex_digits, 1, "H", "/ROM=", 0)}},
        // "0x" with no digit is the number 0: the "x" is left over.
        ScanCase{{"/ROM= 0x", "i", "o"}, true, "i", "o", defaults, {0}, {warn(text_not_read, 1, "x", "/ROM= 0")}},
        ScanCase{{"/ROM=-123456789", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x80000000), {0x80000000},
                 {warn(start_address_too_large, 1, "-123456789", "/ROM=", 0x80000000)}}));

// The number is cut to 16 signed bits first and then held between 8 and 64. 65568 - 65536 gives
// 32, 70000 leaves 4464 and becomes 64, and 100000 leaves 34464, which is negative as a signed
// value and becomes 8. After /L the scan passes over one character and goes on only if a "/"
// follows: in "/L8/C" that is the 8, so /C counts, but in "/L16/C" the 6 stands in the way.
INSTANTIATE_TEST_SUITE_P(
    RecordLength, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"/L4", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "4", "/L4", 8)}},
        ScanCase{{"/L100", "i", "o"}, true, "i", "o", with(2, 64, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "100", "/L100", 64)}},
        ScanCase{{"/l32", "i", "o"}, true, "i", "o", with(2, 32, false, false, 0), {}},
        ScanCase{{"/L", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0), {},
                 {warn(no_decimal_digits, 1, "", "/L", 16)}},
        ScanCase{{"/L100000", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "100000", "/L100000", 8)}},
        ScanCase{{"/L65568", "i", "o"}, true, "i", "o", with(2, 32, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "65568", "/L65568", 32)}},
        ScanCase{{"/L70000", "i", "o"}, true, "i", "o", with(2, 64, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "70000", "/L70000", 64)}},
        ScanCase{{"/L-5", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "-5", "/L-5", 8)}},
        ScanCase{{"/L99999999999", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "99999999999", "/L99999999999", 8)}},
        ScanCase{{"/L0x20", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {},
                 {warn(record_length_adjusted, 1, "0", "/L0", 8), warn(text_not_read, 1, "x20", "/L0")}},
        ScanCase{{"/L 40", "i", "o"}, true, "i", "o", with(2, 40, false, false, 0), {}},
        ScanCase{{"/L32", "/Lzz", "i", "o"}, true, "i", "o", with(2, 32, false, false, 0), {},
                 {warn(no_decimal_digits, 2, "zz", "/L", 32)}},
        // The position moves one character past the letter's next one only.
        ScanCase{{"/L8/C", "i", "o"}, true, "i", "o", with(2, 8, true, false, 0), {}},
        ScanCase{{"/L16/C", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0), {},
                 {warn(text_not_read, 1, "/C", "/L16")}},
        ScanCase{{"/L/C", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0), {},
                 {warn(no_decimal_digits, 1, "/C", "/L", 16), warn(text_not_read, 1, "/C", "/L")}},
        // The character passed over is no "/": the scan goes on.
        ScanCase{{"/Lx/C", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {},
                 {warn(no_decimal_digits, 1, "x/C", "/L", 16)}}));

// /S1 never lowers a family chosen before it: after /S3 the address keeps 4 bytes and a warning
// says so, whereas /S2 after /S3 does bring it down to 3. A 2 or 3 behind /S ends the argument, so
// the /C of "/S2/C" is not read. Without a digit, as in "/S/C", the scan goes on and /C counts.
INSTANTIATE_TEST_SUITE_P(
    FamiliesAndFlags, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"/S2", "i", "o"}, true, "i", "o", with(3, 16, false, false, 0), {}},
        ScanCase{{"/s3", "i", "o"}, true, "i", "o", with(4, 16, false, false, 0), {}},
        ScanCase{{"/S3", "/S1", "i", "o"}, true, "i", "o", with(4, 16, false, false, 0), {},
                 {warn(record_family_kept, 2, "1", "/S1", 4)}},
        ScanCase{{"/S1", "i", "o"}, true, "i", "o", defaults, {}},
        ScanCase{{"/S3", "/S2", "i", "o"}, true, "i", "o", with(3, 16, false, false, 0), {}},
        ScanCase{{"/S", "/S9", "i", "o"}, true, "i", "o", defaults, {},
                 {warn(record_family_kept, 1, "", "/S", 2), warn(record_family_kept, 2, "9", "/S9", 2)}},
        ScanCase{{"/S2/C", "i", "o"}, true, "i", "o", with(3, 16, false, false, 0), {},
                 {warn(text_not_read, 1, "/C", "/S2")}},
        ScanCase{{"/S2/L8", "i", "o"}, true, "i", "o", with(3, 16, false, false, 0), {},
                 {warn(text_not_read, 1, "/L8", "/S2")}},
        ScanCase{{"/S/C", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {},
                 {warn(record_family_kept, 1, "", "/S", 2)}},
        ScanCase{{"/C/O", "i", "o"}, true, "i", "o", with(2, 16, true, true, 0), {}},
        ScanCase{{"/c/o", "i", "o"}, true, "i", "o", with(2, 16, true, true, 0), {}},
        ScanCase{{"/C/", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {}}));

std::string repeated(const std::string& option, int times) {
  // Stays empty when times is 0 or less.
  std::string text;
  for (int i = 0; i < times; ++i) text += option;
  return text;
}

// Unknown options use up steps as well. Fourteen /X leave room for /C as the fifteenth. With
// fifteen /X the /C comes too late, so no known option is recognised and the whole argument
// becomes the input name; "i" then moves to the output and "o" is one name too many.
INSTANTIATE_TEST_SUITE_P(
    ScanStepLimit, ScanArgumentsTest,
    ::testing::Values(
        // Fifteen options are recognised in one argument, the sixteenth not.
        ScanCase{{repeated("/X", 14) + "/C", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {},
                 {warn(unknown_options, 1, repeated("/X", 14))}},
        ScanCase{{repeated("/C", 15) + "/O", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {},
                 {warn(too_many_options, 1, "/O", "/C")}},
        ScanCase{{repeated("/X", 15) + "/C", "i", "o"}, true, repeated("/X", 15) + "/C", "i", defaults, {},
                 {warn(extra_name, 3, "o")}}));

// Long options that cannot be used: the scan keeps the first such error,
// with the argument's place and the option's name, and is unusable.
struct OptionErrorCase {
  std::vector<std::string> arguments;  // after the program name
  // The last field, address_bytes, is given only where the family narrows the range of --length;
  // elsewhere it keeps its default.
  OptionError error;
};

void PrintTo(const OptionErrorCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << "[" << argument << "]";
}

class LongOptionErrorTest : public ::testing::TestWithParam<OptionErrorCase> {};

TEST_P(LongOptionErrorTest, KeepsTheFirstError) {
  std::vector<const char*> argv = {"kestrin"};
  for (const std::string& argument : GetParam().arguments) argv.push_back(argument.c_str());
  const ScannedArguments scanned = scan_arguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_FALSE(scanned.usable);
  // Must stop here when there is no error, since the lines below read through it.
  ASSERT_TRUE(scanned.option_error);
  EXPECT_EQ(scanned.option_error->kind, GetParam().error.kind);
  EXPECT_EQ(scanned.option_error->argument, GetParam().error.argument);
  EXPECT_EQ(scanned.option_error->option, GetParam().error.option);
  EXPECT_EQ(scanned.option_error->address_bytes, GetParam().error.address_bytes);
}

using enum OptionErrorKind;

// An S-record counts its address, data and checksum bytes in one byte, at most 255. With 2 address
// bytes, 253 data bytes make 2 + 253 + 1 = 256, one too many; with the 4 of /S3, 251 already do.
// In the last row the faulty --length stands at place 4, but --crlf at place 3 is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongOptionErrorTest,
    ::testing::Values(
        // Ten digits whose value wraps past 32 bits to 1, and eleven.
        OptionErrorCase{{"i", "o", "--length=4294967297"}, {bad_value, 3, "--length"}},
        OptionErrorCase{{"i", "o", "--length=99999999999"}, {bad_value, 3, "--length"}},
        OptionErrorCase{{"i", "o", "--length=253"}, {bad_value, 3, "--length"}},
        OptionErrorCase{{"/S3", "i", "o", "--length=251"}, {bad_value, 4, "--length", 4}},
        // --length's range is checked once the family is known: an earlier
        // option's error stays the one reported.
        OptionErrorCase{{"i", "o", "--pad=3", "--length=300"}, {bad_value, 3, "--pad"}},
        OptionErrorCase{{"i", "o", "--x", "--length=0"}, {unknown, 3, "--x"}},
        OptionErrorCase{{"i", "o", "--crlf=1", "--length=300", "/S3"},
                        {takes_no_value, 3, "--crlf"}}));

// The image's options into Settings: the inputs added, in order, with the
// address behind the last "@"; the ranges; "--" ending the options.
struct ImageScanCase {
  std::vector<std::string> arguments;
  // Each entry holds the name, the address, whether it is an ELF file, and the place of its
  // argument.
  std::vector<Settings::AddedInput> added = {};
  std::vector<Settings::AddressRange> fill_ranges = {};
  std::optional<Settings::AddressRange> crop = std::nullopt;
  bool elf = false;
  // The names in most rows; a row gives its own only where "--" turns other arguments into names.
  std::string input_name = "i";
  std::string output_name = "o";
};

void PrintTo(const ImageScanCase& c, std::ostream* out) { *out << describe(c.arguments); }

class ImageScanTest : public ::testing::TestWithParam<ImageScanCase> {};

TEST_P(ImageScanTest, FillsTheImageSettings) {
  const ImageScanCase& c = GetParam();
  std::vector<const char*> argv = {"kestrin"};
  for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
  const ScannedArguments scanned = scan_arguments(static_cast<int>(argv.size()), argv.data());
  // Without two names or with a faulty option nothing below would mean much; the message names the
  // option if there is one.
  ASSERT_TRUE(scanned.usable) << (scanned.option_error ? scanned.option_error->option : "");
  EXPECT_EQ(scanned.settings.added_inputs, c.added);
  EXPECT_EQ(scanned.settings.fill_ranges, c.fill_ranges);
  EXPECT_EQ(scanned.settings.crop, c.crop);
  EXPECT_EQ(scanned.settings.elf, c.elf);
  EXPECT_EQ(scanned.input_name, c.input_name);
  EXPECT_EQ(scanned.output_name, c.output_name);
  // Holds for the rows behind "--" too: "/ROM=10" is taken as a name there without a warning that
  // it looks like an option.
  EXPECT_TRUE(scanned.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Image, ImageScanTest,
    ::testing::Values(
        ImageScanCase{{"i", "o", "--add=b.bin@8000", "--add-elf=app.elf", "--add=c@x.bin@0x10"},
                      {{"b.bin", 0x8000, false, 3}, {"app.elf", 0, true, 4},
                       {"c@x.bin", 0x10, false, 5}}},
        ImageScanCase{{"i", "o", "--add=b@FFFFFFFF"}, {{"b", 0xFFFFFFFF, false, 3}}},
        ImageScanCase{{"--fill-range=0-100000000", "i", "--fill-range=8000000-80E0000", "o",
                       "--crop=fffffff0-100000000", "--crop=10-20"},
                      {},
                      {{0, 0x100000000}, {0x8000000, 0x80E0000}},
                      Settings::AddressRange{0x10, 0x20}},
        ImageScanCase{{"--elf", "i", "o"}, {}, {}, std::nullopt, true},
        // Behind "--" long options and slash options are names.
        ImageScanCase{{"--elf", "--", "--crop=1-2", "/ROM=10"}, {}, {}, std::nullopt, true,
                      "--crop=1-2", "/ROM=10"},
        ImageScanCase{{"i", "--", "--"}, {}, {}, std::nullopt, false, "i", "--"}));

}  // namespace
}  // namespace kestrin::run
