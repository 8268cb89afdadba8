/*
 * Checks with tables of command lines how scan_arguments turns an argument vector into settings,
 * two file names and a list of start addresses. Each table row pairs the arguments with the
 * expected result. The parameterised test puts a program name in front of them, scans the same
 * vector under two locales and passes it to expect_scan, which compares the fields one by one. The
 * vector holds pointers into the row's strings, so the row has to outlive the scan.
 */
#include "run/arguments.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace kestrin {
namespace {

// One command line and its expected result. With usable false only usable and start_lines are
// compared, so the names and settings of such a row carry no expectation.
struct ScanCase {
  std::vector<std::string> arguments;  // after the program name
  bool usable;
  std::string input_name;
  std::string output_name;
  Settings settings;
  // One entry for each /ROM= that was scanned, in order, including those whose number could not be
  // read.
  std::vector<std::uint32_t> start_lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ScanCase's namespace. The
// brackets keep an empty argument visible in a failure message.
void PrintTo(const ScanCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << "[" << argument << "]";
}

// The braces fill Settings by position, not by name: swapping the two neighbouring bools would
// still compile and would quietly change what the rows expect.
Settings with(std::int16_t address_bytes, std::int16_t record_length,
              bool twos_complement, bool skip_prompt, std::uint32_t start) {
  return Settings{address_bytes, record_length, twos_complement, skip_prompt,
                  start};
}

const Settings defaults;

std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "] ";
  return text;
}

// Sets the process's locale for one scope. The scanner must follow the
// ASCII rules whatever the locale is.
class ScopedLocale {
 public:
  // A null name only asks for the current locale. The answer is copied into a string because a
  // later setlocale call may overwrite the storage it points to.
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    // On failure setlocale returns null and leaves the locale as it was, so the caller has to ask
    // set() before relying on it.
    set_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  // Runs also when a failed ASSERT leaves the test early, so one case's locale does not leak into
  // the next.
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  bool set() const { return set_; }

 private:
  std::string previous_;
  bool set_ = false;
};

void expect_scan(const ScanCase& c, const std::vector<const char*>& argv) {
  // argv has no null pointer at its end here, so the scanner has to stop by the count it is given.
  const ScannedArguments scanned =
      scan_arguments(static_cast<int>(argv.size()), argv.data());
  SCOPED_TRACE(describe(c.arguments));
  EXPECT_EQ(scanned.usable, c.usable);
  // Compared before the early return below: an unusable command line can still have produced start
  // addresses.
  EXPECT_EQ(scanned.start_lines, c.start_lines);
  if (!c.usable) return;
  // A null name must stop the function here, as comparing a null character pointer with a
  // std::string is undefined.
  ASSERT_NE(scanned.input_name, nullptr);
  ASSERT_NE(scanned.output_name, nullptr);
  EXPECT_EQ(scanned.input_name, c.input_name);
  EXPECT_EQ(scanned.output_name, c.output_name);
  // The run opens the files by the arguments at these places.
  EXPECT_EQ(argv.at(static_cast<std::size_t>(scanned.input_argument)), scanned.input_name);
  // at() turns a place outside the vector into an exception, which fails the test instead of
  // reading stray memory.
  EXPECT_EQ(argv.at(static_cast<std::size_t>(scanned.output_argument)), scanned.output_name);
  EXPECT_EQ(scanned.settings.address_bytes, c.settings.address_bytes);
  EXPECT_EQ(scanned.settings.record_length, c.settings.record_length);
  EXPECT_EQ(scanned.settings.twos_complement, c.settings.twos_complement);
  EXPECT_EQ(scanned.settings.skip_overwrite_prompt,
            c.settings.skip_overwrite_prompt);
  EXPECT_EQ(scanned.settings.start_address, c.settings.start_address);
}

class ScanArgumentsTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanArgumentsTest, FillsSettingsAndNames) {
  const ScanCase& c = GetParam();
  // Index 0 is the program name, so the places reported for the two files count from 1.
  std::vector<const char*> argv = {"kestrin"};
  for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
  for (const char* locale : {"C", "C.UTF-8"}) {
    const ScopedLocale in_locale(locale);
    // Without this check a system lacking the locale would run the case under the old one and pass
    // without testing anything new.
    ASSERT_TRUE(in_locale.set()) << "no locale " << locale << " (Debian libc-bin)";
    SCOPED_TRACE(locale);
    expect_scan(c, argv);
  }
}


// Two limits are at work: fewer than two arguments stop the run before scanning, and fewer than
// two names make a scanned line unusable. "/ROM=10" with "IN.BIN" passes the first and fails the
// second, so its start address is still listed.
INSTANTIATE_TEST_SUITE_P(
    Usage, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{}, false, "", "", defaults, {}},
        // With fewer than two arguments nothing is scanned: no Start line.
        ScanCase{{"/ROM=10"}, false, "", "", defaults, {}},
        ScanCase{{"IN.BIN", "/C", "/O"}, false, "", "", defaults, {}},
        ScanCase{{"/ROM=10", "IN.BIN"}, false, "", "", defaults, {0x10}},
        ScanCase{{"/C", "/O"}, false, "", "", defaults, {}}));

// A third name is ignored. Where a path is swallowed as an option, as with "/srv/in.bin", the
// names move up: "o" becomes the input and "p" the output.
INSTANTIATE_TEST_SUITE_P(
    Names, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"IN.BIN", "OUT.MOT", "EXTRA.TXT"}, true, "IN.BIN", "OUT.MOT", defaults, {}},
        ScanCase{{"/C", "in", "/O", "out"}, true, "in", "out", with(2, 16, true, true, 0), {}},
        // Not options: taken as names while fewer than two are known.
        ScanCase{{"/X", "out"}, true, "/X", "out", defaults, {}},
        ScanCase{{"/", "/RO"}, true, "/", "/RO", defaults, {}},
        ScanCase{{"/ROM", "/ROMX"}, true, "/ROM", "/ROMX", defaults, {}},
        ScanCase{{"/XC", "o"}, true, "/XC", "o", defaults, {}},
        // /X/C is an option argument: its /C is recognised.
        ScanCase{{"/X/C", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {}},
        // Only an argument that begins with "/" can be an option.
        ScanCase{{"a/C", "b"}, true, "a/C", "b", defaults, {}},
        ScanCase{{"", "o"}, true, "", "o", defaults, {}},
        ScanCase{{"\x83/C", "o"}, true, "\x83/C", "o", defaults, {}},
        ScanCase{{"/\x83", "/\x83/O", "o"}, true, "/\x83", "o", with(2, 16, false, true, 0), {}},
        // An absolute path is an option when its first letter is one.
        ScanCase{{"/work/in.bin", "o"}, true, "/work/in.bin", "o", defaults, {}},
        ScanCase{{"/check/in.bin", "o", "p"}, true, "o", "p", with(2, 16, true, false, 0), {}},
        ScanCase{{"/srv/in.bin", "o", "p"}, true, "o", "p", defaults, {}}));

// Numbers are hexadecimal with an optional 0x. A minus sign wraps in 32 bits, so -10 gives
// 0xFFFFFFF0; a value too large gives 0x7FFFFFFF; reading stops at the first character that is no
// digit, so 12G4 gives 0x12.
INSTANTIATE_TEST_SUITE_P(
    StartAddress, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"/rom=1a2b", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x1A2B), {0x1A2B}},
        ScanCase{{"i", "/RoM=0x1A2B", "o"}, true, "i", "o", with(2, 16, false, false, 0x1A2B), {0x1A2B}},
        ScanCase{{"i", "o", "/ROM=0X1a2b"}, true, "i", "o", with(2, 16, false, false, 0x1A2B), {0x1A2B}},
        ScanCase{{"/ROM=-10", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0xFFFFFFF0), {0xFFFFFFF0}},
        ScanCase{{"/ROM=100000000", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x7FFFFFFF), {0x7FFFFFFF}},
        ScanCase{{"/ROM=12G4", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x12), {0x12}},
        // An unreadable number keeps the earlier value and still prints it.
        ScanCase{{"/ROM=5", "/ROM=", "/ROM=zz", "i", "o"}, true, "i", "o", with(2, 16, false, false, 5), {5, 5, 5}},
        ScanCase{{"/ROM=", "i", "o"}, true, "i", "o", defaults, {0}},
        // "ROM=" ends the argument: the /C behind the number is not seen.
        ScanCase{{"/ROM=10/C", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x10), {0x10}},
        ScanCase{{"/C/ROM=10", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0x10), {0x10}},
        // /L at the end of its argument looks at nothing behind it.
        ScanCase{{"/L", "/ROM=100", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0x100), {0x100}}));

// The expected lengths follow from narrowing the decimal number to a signed 16-bit value before
// limiting it to 8..64. 65568 becomes 32 and stays; 70000 becomes 4464 and is cut to 64; 100000
// becomes -31072 and is raised to 8. "0x20" reads as 0, hence 8.
INSTANTIATE_TEST_SUITE_P(
    RecordLength, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"/L4", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {}},
        ScanCase{{"/L100", "i", "o"}, true, "i", "o", with(2, 64, false, false, 0), {}},
        ScanCase{{"/l32", "i", "o"}, true, "i", "o", with(2, 32, false, false, 0), {}},
        ScanCase{{"/L", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0), {}},
        ScanCase{{"/L100000", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {}},
        ScanCase{{"/L65568", "i", "o"}, true, "i", "o", with(2, 32, false, false, 0), {}},
        ScanCase{{"/L70000", "i", "o"}, true, "i", "o", with(2, 64, false, false, 0), {}},
        ScanCase{{"/L-5", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {}},
        ScanCase{{"/L0x20", "i", "o"}, true, "i", "o", with(2, 8, false, false, 0), {}},
        ScanCase{{"/L 40", "i", "o"}, true, "i", "o", with(2, 40, false, false, 0), {}},
        ScanCase{{"/L32", "/Lzz", "i", "o"}, true, "i", "o", with(2, 32, false, false, 0), {}},
        // The position moves one character past the letter's next one only.
        ScanCase{{"/L8/C", "i", "o"}, true, "i", "o", with(2, 8, true, false, 0), {}},
        ScanCase{{"/L16/C", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0), {}},
        ScanCase{{"/L/C", "i", "o"}, true, "i", "o", with(2, 16, false, false, 0), {}}));

// "/S1" changes nothing, so it does not undo an earlier "/S3", whereas a later "/S2" does replace
// it. An option behind "/S2" in the same argument is not seen, but one behind a bare "/S" is.
INSTANTIATE_TEST_SUITE_P(
    FamiliesAndFlags, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"/S2", "i", "o"}, true, "i", "o", with(3, 16, false, false, 0), {}},
        ScanCase{{"/s3", "i", "o"}, true, "i", "o", with(4, 16, false, false, 0), {}},
        ScanCase{{"/S3", "/S1", "i", "o"}, true, "i", "o", with(4, 16, false, false, 0), {}},
        ScanCase{{"/S3", "/S2", "i", "o"}, true, "i", "o", with(3, 16, false, false, 0), {}},
        ScanCase{{"/S", "/S9", "i", "o"}, true, "i", "o", defaults, {}},
        ScanCase{{"/S2/C", "i", "o"}, true, "i", "o", with(3, 16, false, false, 0), {}},
        ScanCase{{"/S/C", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {}},
        ScanCase{{"/C/O", "i", "o"}, true, "i", "o", with(2, 16, true, true, 0), {}},
        ScanCase{{"/c/o", "i", "o"}, true, "i", "o", with(2, 16, true, true, 0), {}},
        ScanCase{{"/C/", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {}}));

std::string repeated(const std::string& option, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += option;
  return text;
}

// Fourteen "/X" and "/C" make fifteen options, so /C takes effect. With one more "/X" nothing is
// recognised and the whole argument counts as a name: it becomes the input, "i" the output, and
// "o" is a third name.
INSTANTIATE_TEST_SUITE_P(
    ScanStepLimit, ScanArgumentsTest,
    ::testing::Values(
        // Fifteen options are recognised in one argument, the sixteenth not.
        ScanCase{{repeated("/X", 14) + "/C", "i", "o"}, true, "i", "o", with(2, 16, true, false, 0), {}},
        ScanCase{{repeated("/X", 15) + "/C", "i", "o"}, true, repeated("/X", 15) + "/C", "i", defaults, {}}));

}  // namespace
}  // namespace kestrin
