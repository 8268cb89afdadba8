// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// --crc: the CRCs put into the image, record by record on every path with
// the values worked out bit by bit here; each refusal; --verify's check of
// the CRCs; and srec_cat's CRC filters over the same layout.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/bitwise_crc.h"
#include "support/cp932.h"
#include "support/program.h"
#include "support/records.h"

namespace kestrin::testing {
namespace {

// Stands in the expected images for the gaps that --fill-range fills: the options in these tests
// name no fill value, and FF is the byte they expect.
std::string ff(std::size_t n) { return std::string(n, '\xFF'); }

// The expected CRC as the bytes that lie in memory: the kind's name carries the byte order (-le or
// -be), so the result is appended to the data as it stands. It is worked out apart from the
// program, so a mistake in the program's own CRC code cannot hide in the expected value.
std::string crc(const std::string& kind, const std::string& data) {
  return bitwise_crc_bytes(crc_parameters(kind), data);
}

// The length matters to the cases: 20 is hex 14, so data loaded at 0 ends at 14. It makes one full
// record and one of 4 bytes, and is a whole number of 32-bit words, which the stm32 kinds need.
const std::string a20 = letters(20);  // abcdefghijklmnopqrst

// A run of data bytes at its address.
struct Run {
  std::uint32_t address;
  std::string bytes;
};

// The defaults describe S1 output loaded at address 0. Cases that pass /S2, /S3 or a nonzero /ROM
// must set address_bytes and termination to match, as nothing derives them from the options.
struct CrcCase {
  std::string name;
  std::vector<std::string> options;  // in.bin is a20, b.bin "XYZW"
  // Written out in the order given, so list them by rising address. Bytes that touch belong in one
  // run, CRC included: 20 data bytes and a 4-byte CRC make records of 16 and 8, while two runs
  // would wrongly expect 16, 4 and 4.
  std::vector<Run> runs;
  int address_bytes = 2;
  // The address in the end record. It follows /ROM, not the lowest byte of the output: with a CRC
  // at 100 in front of data at 110 it is 110.
  std::uint32_t termination = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures in
// place of a dump of the object's bytes.
void PrintTo(const CrcCase& c, std::ostream* out) { *out << c.name; }

// The records: 16 data bytes each from the start of each run.
std::string records(const CrcCase& c, const std::string& header) {
  // An address of 2, 3 or 4 bytes gives data records S1, S2 or S3, and the matching end records
  // are S9, S8 or S7: for 2 bytes, 2 - 1 = 1 and 11 - 2 = 9.
  const char data_type = static_cast<char>('0' + c.address_bytes - 1);
  const char end_type = static_cast<char>('0' + 11 - c.address_bytes);
  std::string text = header + "\n";
  for (const Run& run : c.runs) {
    for (std::size_t at = 0; at < run.bytes.size(); at += 16) {
      // The last record of a run may be short, as substr stops at the end of the bytes. The sum
      // stays within 32 bits even at the top of S3: a run of 32 bytes at FFFFFFE0 has its second
      // record at FFFFFFF0.
      text += line(data_type, c.address_bytes, run.address + static_cast<std::uint32_t>(at),
                   run.bytes.substr(at, 16)) +
              "\n";
    }
  }
  return text + line(end_type, c.address_bytes, c.termination, "") + "\n";
}

// One way through the program. The steering strings are environment settings for the child; the
// records expected are the same whichever path is taken, but for the header, which names the
// output.
struct CrcPath {
  std::string name;
  std::vector<std::string> steering;
  bool to_standard_output = false;
};

void PrintTo(const CrcPath& path, std::ostream* out) { *out << path.name; }

const std::string portable_crc = "KESTRIN_TEST_PORTABLE_CRC=1";

const std::vector<CrcPath> crc_paths = {
    {"SingleThread", {}},
    {"WriterThread", {writer_thread_for_any_size}},
    {"Mapped", {mapped_for_any_size}},
    {"StandardOutput", {}, true},
    {"PortableCrc", {portable_crc}},
    {"MappedPortableCrc", {mapped_for_any_size, portable_crc}},
};

// Every case runs on every path, so a case added below is tested once for each entry of crc_paths.
class CrcRecordsTest : public ::testing::TestWithParam<std::tuple<CrcCase, CrcPath>> {};

// Read back by --verify wherever the output is a file.
TEST_P(CrcRecordsTest, PutsTheCrcIntoTheRecords) {
  const auto& [c, path] = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", a20);
  write_file(scratch / "b.bin", "XYZW");
  // The program is given standard output by its device name, which is therefore also the name
  // expected in the S0 header.
  std::vector<std::string> arguments = {"in.bin",
                                        path.to_standard_output ? "/dev/stdout" : "OUT.MOT"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  // Verifying reads the output back, which a stream already written to standard output does not
  // allow.
  if (!path.to_standard_output) arguments.push_back("--verify");
  ChildOptions options;
  options.environment = environment_for(path.steering);
  const ChildResult result = run_kestrin(scratch, arguments, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // Looks for the program's own message prefix and does not ask for an empty standard error, so
  // that text from elsewhere, such as wine, does not fail the test.
  EXPECT_EQ(result.err.find("kestrin:"), std::string::npos) << result.err;
  const std::string header = path.to_standard_output ? s0("/dev/stdout") : out_mot_header;
  // The comparison is of the whole text, so with records on standard output a completion message
  // mixed into them would fail it too.
  EXPECT_EQ(path.to_standard_output ? result.out : read_file(scratch / "OUT.MOT"),
            records(c, header));
}

// Gives names such as TopOfS1_Mapped. GoogleTest requires them to be unique and made of letters,
// digits and underscores, so the names of cases and paths must keep to that.
std::string test_name(const ::testing::TestParamInfo<std::tuple<CrcCase, CrcPath>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

// 20 bytes of data and hex 28 (40) of fill make 60, hex 3C; the 4 CRC bytes at 13C then end the
// flash at 140. It must stay below a20, since constants in one file are initialised in the order
// they are defined.
const std::string filled_flash = a20 + ff(0x28);  // 0x100..0x13C
// Two bytes at 14, which the second CRC of LaterCoversEarlier must count as data: that one covers
// 22 bytes and lies at 16.
const std::string first_crc = crc("crc16-arc-le", a20);

// The end of a range is exclusive, and "end" is the address behind the last data byte. Without a
// range the CRC covers the data from its beginning up to the CRC's own address: @13C with data
// from 100 covers 100 to 13B. In InPlaceOfFillBytes the CRC takes 18 to 1B out of the fill,
// leaving 4 fill bytes before it and hex 14 behind it. The Top cases end exactly at the family's
// last address, so the exclusive end, 10000 for S1, is one more than an address of that family can
// express.
INSTANTIATE_TEST_SUITE_P(
    Crcs, CrcRecordsTest,
    ::testing::Combine(
        ::testing::Values(
            CrcCase{"LastBytesOfAFilledFlash",
                    {"/ROM=100", "--fill-range=100-140", "--crc=crc32-le@13C"},
                    {{0x100, filled_flash + crc("crc32-le", filled_flash)}}, 2, 0x100},
            CrcCase{"HeaderInFrontOfTheData",
                    {"/ROM=110", "--crc=crc32-be@100,110-end"},
                    {{0x100, crc("crc32-be", a20)}, {0x110, a20}}, 2, 0x110},
            CrcCase{"BehindTheData", {"/ROM=100", "--crc=crc16-xmodem-be@end"},
                    {{0x100, a20 + crc("crc16-xmodem-be", a20)}}, 2, 0x100},
            CrcCase{"LaterCoversEarlier",
                    {"--crc=crc16-arc-le@end", "--crc=crc32-mpeg2-be@end"},
                    {{0, a20 + first_crc + crc("crc32-mpeg2-be", a20 + first_crc)}}},
            CrcCase{"Stm32WordsLittleEndian", {"--crc=stm32-le@end"},
                    {{0, a20 + crc("stm32-le", a20)}}},
            CrcCase{"Stm32WordsBigEndian", {"--crc=stm32-be@30,4-14"},
                    {{0, a20}, {0x30, crc("stm32-be", a20.substr(4))}}},
            CrcCase{"OverTwoInputsAndTheFillBetween",
                    {"--add=b.bin@20", "--fill-range=14-20", "--crc=crc16-ibm3740-le@24,0-24"},
                    {{0, a20 + ff(12) + "XYZW" + crc("crc16-ibm3740-le", a20 + ff(12) + "XYZW")}}},
            CrcCase{"InPlaceOfFillBytes",
                    {"--fill-range=0-30", "--crc=crc32-mpeg2-le@18,0-14"},
                    {{0, a20 + ff(4) + crc("crc32-mpeg2-le", a20) + ff(0x14)}}},
            CrcCase{"InsideTheCrop",
                    {"--fill-range=0-40", "--crc=crc16-arc-be@3E", "--crop=0-40"},
                    {{0, a20 + ff(0x2A) + crc("crc16-arc-be", a20 + ff(0x2A))}}},
            CrcCase{"TopOfS1",
                    {"/ROM=FFE0", "--fill-range=FFE0-10000", "--crc=crc32-le@FFFC"},
                    {{0xFFE0, a20 + ff(8) + crc("crc32-le", a20 + ff(8))}}, 2, 0xFFE0},
            CrcCase{"TopOfS2",
                    {"/S2", "/ROM=FFFFE0", "--fill-range=FFFFE0-1000000",
                     "--crc=crc16-xmodem-le@FFFFFE"},
                    {{0xFFFFE0, a20 + ff(10) + crc("crc16-xmodem-le", a20 + ff(10))}}, 3,
                    0xFFFFE0},
            CrcCase{"TopOfS3",
                    {"/S3", "/ROM=FFFFFFE0", "--fill-range=FFFFFFE0-100000000",
                     "--crc=crc32-be@FFFFFFFC,FFFFFFE0-FFFFFFFC"},
                    {{0xFFFFFFE0, a20 + ff(8) + crc("crc32-be", a20 + ff(8))}}, 4, 0xFFFFFFE0},
            CrcCase{"BehindTheDataAtTheTopOfS3", {"/S3", "/ROM=FFFFFFE8", "--crc=stm32-be@end"},
                    {{0xFFFFFFE8, a20 + crc("stm32-be", a20)}}, 4, 0xFFFFFFE8}),
        ::testing::ValuesIn(crc_paths)),
    test_name);

// The error is the complete text on standard error, so a change of wording or of the width of an
// address in the program must be made here as well.
struct RefusalCase {
  std::string name;
  std::vector<std::string> options;
  std::string error;
  bool address_too_large = false;  // the console's text for an address past the family's
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class CrcRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Refused before the output is touched: the old output stays, nothing else
// is made.
TEST_P(CrcRefusalTest, NamesTheAddressAndWhatHoldsIt) {
  const RefusalCase& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", a20);
  write_file(scratch / "b.bin", "XYZW");
  write_file(scratch / "OUT.MOT", "old");
  const DirectoryState before = directory_state(scratch);
  // OUT.MOT exists already; /O keeps the program from asking whether to overwrite it.
  std::vector<std::string> arguments = {"in.bin", "OUT.MOT", "/O"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const ChildResult result = run_kestrin(scratch, arguments);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, console_bytes(c.error));
  std::string console;
  for (const std::string& option : c.options) {
    // The program echoes a given start address before it fails, as 8 hex digits: /ROM=FFEC gives
    // Start=0000FFEC. The 5 characters skipped are "/ROM=".
    if (option.starts_with("/ROM=")) console += "Start=" + hex_digits(std::stoul(option.substr(5), nullptr, 16), 8) + "\n";
  }
  console += c.address_too_large
                 ? "指定アドレスが大きすぎます、別のＳフォーマットを指定して下さい。\n"
                 : "データーファイルが読み込めません。\n";
  // The carriage returns are added after the conversion to CP932. That is sound because the second
  // byte of a CP932 character is never a line feed.
  EXPECT_EQ(result.out, console_bytes(cp932(console)));
  // Covers the contents of the old output and the inputs as well as the list of names, so a
  // temporary file left behind fails here.
  EXPECT_EQ(directory_state(scratch), before);
}

// Only fill bytes may give way to a CRC. In OverAnAddedInput the CRC takes 1F and 20: 1F is fill,
// so the message names 20, the first byte of b.bin. In OverAnotherCrc the first CRC holds 14 to 17
// and the second wants 16. InAnEarlierRange depends on the order of the options: the second CRC
// would replace fill that the first has already covered. In PastS3 the data ends at FFFFFFFF, so
// the CRC's address needs nine digits.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CrcRefusalTest,
    ::testing::Values(
        RefusalCase{"GapInTheRange", {"/ROM=100", "--add=b.bin@120", "--crc=crc32-le@end"},
                    "kestrin: --crc=crc32-le@end: address 00000114 of the range it covers "
                    "(00000100-00000124) holds no data; --fill-range=00000100-00000124 fills the "
                    "gaps\n"},
        RefusalCase{"OverTheInput", {"--crc=crc32-le@10"},
                    "kestrin: --crc=crc32-le@10: its 4 bytes at 00000010 would overwrite data of "
                    "in.bin at 00000010\n"},
        RefusalCase{"OverAnAddedInput",
                    {"--add=b.bin@20", "--fill-range=0-20", "--crc=crc16-arc-be@1F,0-14"},
                    "kestrin: --crc=crc16-arc-be@1F,0-14: its 2 bytes at 0000001F would "
                    "overwrite data of b.bin at 00000020\n"},
        RefusalCase{"OverAnotherCrc", {"--crc=crc32-le@end", "--crc=crc16-arc-le@16,0-14"},
                    "kestrin: --crc=crc16-arc-le@16,0-14: its 2 bytes at 00000016 would "
                    "overwrite the CRC of --crc=crc32-le@end at 00000016\n"},
        RefusalCase{"InItsOwnRange", {"--fill-range=0-40", "--crc=crc32-le@3C,0-40"},
                    "kestrin: --crc=crc32-le@3C,0-40: its 4 bytes at 0000003C lie in the range "
                    "it covers (00000000-00000040), from 0000003C\n"},
        RefusalCase{"InAnEarlierRange",
                    {"--fill-range=0-40", "--crc=crc32-le@3C,0-3C", "--crc=crc16-xmodem-be@30,0-14"},
                    "kestrin: --crc=crc16-xmodem-be@30,0-14: its 2 bytes at 00000030 lie in the "
                    "range that --crc=crc32-le@3C,0-3C covers, from 00000030, and would change "
                    "the data of that CRC\n"},
        RefusalCase{"WordsNotWhole", {"--crc=stm32-le@end,0-13"},
                    "kestrin: --crc=stm32-le@end,0-13: stm32-le reads 32-bit words, and the "
                    "range 00000000-00000013 of 19 bytes is no whole number of them\n"},
        RefusalCase{"DataAboveTheCrc", {"/ROM=100", "--crc=crc32-le@80"},
                    "kestrin: --crc=crc32-le@80: the data begins at 00000100, above the CRC's "
                    "address; give the range it covers (KIND@ADDRESS,START-END)\n"},
        RefusalCase{"RangeBeginsBehindTheData", {"/ROM=10", "--crc=crc32-le@0,100-end"},
                    "kestrin: --crc=crc32-le@0,100-end: the range it covers begins at 00000100, "
                    "behind the end of the data at 00000024\n"},
        RefusalCase{"PastS1", {"/ROM=FFEC", "--crc=crc32-le@end"},
                    "kestrin: --crc=crc32-le@end: its 4 bytes at 00010000 end beyond 0000FFFF, "
                    "the highest address of S1 records; use /S2 or /S3\n",
                    true},
        RefusalCase{"PastS3", {"/S3", "/ROM=FFFFFFEC", "--crc=crc16-arc-le@end"},
                    "kestrin: --crc=crc16-arc-le@end: its 2 bytes at 100000000 end beyond "
                    "FFFFFFFF, the highest address of S3 records\n",
                    true},
        RefusalCase{"CropCutsTheRange", {"--fill-range=0-40", "--crc=crc32-le@3C", "--crop=10-40"},
                    "kestrin: --crc=crc32-le@3C: --crop=00000010-00000040 cuts its 4 bytes at "
                    "0000003C or the range it covers (00000000-0000003C); the output would hold "
                    "a CRC without its data\n"}),
    [](const auto& info) { return info.param.name; });

// A CRC that is not that of its data (put in so by the test library, as a
// faulty CRC loop would) fails --verify, and the old output stays.
TEST(CrcVerifyTest, FindsACrcThatIsNotOfItsData) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", a20);
  write_file(scratch / "OUT.MOT", "old");
  ChildOptions options;
  options.environment = environment_for({"KESTRIN_TEST_WRONG_CRC=1"});
  const ChildResult result =
      run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O", "--crc=crc32-le@end", "--verify"}, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            console_bytes("kestrin: OUT.MOT: read back, the CRC of --crc=crc32-le@end at 00000014 "
                          "is not that of the data it covers (00000000-00000014)\n"));
  // The old contents survive only if the check comes before the new output takes the old one's
  // place.
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

// srec_cat's filters over the same layout give the same bytes: the flash
// filled and its last bytes the CRC, and a header in front of the data.
TEST(CrcInteropTest, SameAsSrecCatsFilters) {
  // A missing srec_cat fails the test and does not skip it, so the comparison cannot drop out
  // unnoticed.
  ASSERT_TRUE(on_path("srec_cat")) << "srec_cat not found: install the Debian package srecord";
  struct Peer {
    std::vector<std::string> ours;
    std::vector<std::string> theirs;  // srec_cat's arguments after the input
  };
  const std::string data = random_bytes(1000, 9);
  // The two sides reach one layout differently. kestrin fills up to 8000800 and lets the CRC
  // replace the last 4 fill bytes; srec_cat fills only up to 80007FC and puts the CRC behind.
  // srec_cat applies its filters from left to right, so -offset must come first for the later
  // addresses to hold. Its 13E8 is kestrin's "end": 1000 bytes are hex 3E8, loaded at 1000.
  const std::vector<Peer> peers = {
      {{"/S3", "/ROM=8000000", "--fill-range=8000000-8000800", "--crc=crc32-le@80007FC"},
       {"-offset", "0x8000000", "-fill", "0xFF", "0x8000000", "0x80007FC", "-crc32-l-e",
        "0x80007FC"}},
      {{"/S3", "/ROM=8000000", "--fill-range=8000000-8000800", "--crc=stm32-le@80007FC"},
       {"-offset", "0x8000000", "-fill", "0xFF", "0x8000000", "0x80007FC", "-stm32-l-e",
        "0x80007FC"}},
      {{"/S3", "/ROM=8000100", "--crc=crc32-be@8000000,8000100-end"},
       {"-offset", "0x8000100", "-crc32-b-e", "0x8000000"}},
      {{"/S2", "/ROM=1000", "--crc=crc16-xmodem-be@end"},
       {"-offset", "0x1000", "-crc16-b-e", "0x13E8", "-xmodem"}},
  };
  for (const Peer& peer : peers) {
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", data);
    std::vector<std::string> arguments = {"in.bin", "OUT.MOT"};
    arguments.insert(arguments.end(), peer.ours.begin(), peer.ours.end());
    const ChildResult ours = run_kestrin(scratch, arguments);
    ASSERT_EQ(ours.exit_status, 0) << ours.err;
    std::vector<std::string> theirs = {scratch / "in.bin", "-binary"};
    theirs.insert(theirs.end(), peer.theirs.begin(), peer.theirs.end());
    theirs.insert(theirs.end(), {"-o", "-", "-hex-dump"});
    const ChildResult expected = run_program(find_on_path("srec_cat"), theirs);
    ASSERT_EQ(expected.exit_status, 0) << expected.err;
    // OUT.MOT goes through srec_cat into the same hex dump, so the comparison is of addresses and
    // bytes, and differences in how the two programs divide data into records do not count.
    const ChildResult read =
        run_program(find_on_path("srec_cat"), {scratch / "OUT.MOT", "-o", "-", "-hex-dump"});
    ASSERT_EQ(read.exit_status, 0) << read.err;
    // The --crc option stands last in each list of ours, so this names the CRC that differs; keep
    // it last in new entries.
    EXPECT_EQ(read.out, expected.out) << peer.ours.back();
  }
}

}  // namespace
}  // namespace kestrin::testing
