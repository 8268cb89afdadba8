// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// ELF inputs as the image takes them: INPUT by --elf and more by --add-elf,
// the data of their loadable segments at their physical addresses and the
// entry in the termination record, on every path. The ELF files are made
// by support/elf_builder.h from a table of segments (no section table: the
// segments give the data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/elf_builder.h"
#include "support/program.h"
#include "support/records.h"

namespace kestrin::testing {
namespace {

// One loadable segment of a test file. When memory_size exceeds the bytes, the rest of the segment
// is memory that the file holds no data for, as with .bss.
struct LoadedSegment {
  std::uint64_t physical;
  std::string bytes;
  std::uint64_t memory_size = 0;  // 0: as many as the bytes
};

// The cases fill this by position: width, byte order, entry, segments. Swapping the two flags
// would still compile and quietly change what a case covers.
struct LoadedFile {
  bool wide = false;  // 64-bit
  bool big_endian = false;
  std::uint64_t entry = 0;
  std::vector<LoadedSegment> segments;
};

// An executable ELF file of the segments, in table order, their bytes
// behind the program headers.
std::string elf_file(const LoadedFile& file) {
  ElfLayout layout = elf_layout(file.wide, file.big_endian, file.entry);
  layout.machine = file.wide ? 0x3E : 0x28;  // EM_X86_64, EM_ARM
  // Data starts right behind the ELF header (64 bytes in 64-bit files, 52 in 32-bit) and one
  // program header per segment (56 or 32 bytes). Two segments in a 32-bit file start at 52 + 2 *
  // 32 = 116.
  std::uint64_t offset = (file.wide ? 64 : 52) + (file.wide ? 56 : 32) * file.segments.size();
  for (const LoadedSegment& segment : file.segments) {
    const std::uint64_t memory = segment.memory_size ? segment.memory_size : segment.bytes.size();
    // Virtual as physical.
    layout.segments.push_back(elf_segment(offset, segment.physical, segment.physical,
                                          segment.bytes.size(), memory, segment.bytes));
    // Advances by the bytes stored, not by the memory size, so segments lie back to back: after
    // "XYZ" at 116 the next one starts at 119.
    offset += segment.bytes.size();
  }
  const std::vector<std::uint8_t> bytes = build_elf(layout);
  // Built from the iterator range because the file contains zero bytes, which would end a C string
  // early.
  return std::string(bytes.begin(), bytes.end());
}

// The lines are the whole expected output in order, without their line ends; the options follow
// --elf on the command line.
struct ElfCase {
  std::string name;
  LoadedFile layout;
  std::vector<std::string> options;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type.
void PrintTo(const ElfCase& c, std::ostream* out) { *out << c.name; }

struct ElfPath {
  std::string name;
  std::vector<std::string> steering;
};

// Each case is combined with each entry here, and the same lines are expected whichever way the
// run is steered.
const std::vector<ElfPath> elf_paths = {
    {"SingleThread", {}}, {"WriterThread", {writer_thread_for_any_size}}, {"Mapped", {mapped_for_any_size}}};

void PrintTo(const ElfPath& path, std::ostream* out) { *out << path.name; }

class ElfInputTest : public ::testing::TestWithParam<std::tuple<ElfCase, ElfPath>> {};

TEST_P(ElfInputTest, SegmentsAtTheirAddressesEntryInTheTermination) {
  const auto& [c, path] = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.elf", elf_file(c.layout));
  std::vector<std::string> arguments = {"in.elf", "OUT.MOT", "--elf"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  ChildOptions options;
  options.environment = environment_for(path.steering);
  const ChildResult result = run_kestrin(scratch, arguments, options);
  // Stops here on a failed run, as the comparison below needs the output.
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::string expected;
  for (const std::string& record : c.lines) expected += record + "\n";
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), expected);
}

// In the first case 20 letters split into a record of 16 and one of 4 at 0x08000010. In the
// second, 0x100 bytes of memory with 3 in the file give a 3-byte record and no zeros. In the
// third, the table order is reversed by address and the gap stays unfilled.
INSTANTIATE_TEST_SUITE_P(
    Elf, ElfInputTest,
    ::testing::Combine(
        ::testing::Values(
            ElfCase{"OneSegment32Little", {false, false, 0x08000101, {{0x08000000, letters(20)}}},
                    {"/S3"},
                    {out_mot_header, s3(0x08000000, letters(16)), s3(0x08000010, "qrst"),
                     s7(0x08000101)}},
            ElfCase{"BssGivesNothing64Big",
                    {true, true, 0x1000, {{0x1000, "abc", 0x100}}},
                    {"/S3"}, {out_mot_header, s3(0x1000, "abc"), s7(0x1000)}},
            ElfCase{"SegmentsOutOfOrderSparse",
                    {false, false, 0x20, {{0x40000000, "XYZ"}, {0x20, "abc"}}},
                    {"/S3"}, {out_mot_header, s3(0x20, "abc"), s3(0x40000000, "XYZ"), s7(0x20)}},
            ElfCase{"S1Entry", {false, false, 0x123, {{0x100, "abc"}}}, {},
                    {out_mot_header, s1(0x100, "abc"), s9(0x123)}}),
        ::testing::ValuesIn(elf_paths)),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must be unique, so both parts
      // are needed: "S1Entry_Mapped".
      return std::get<ElfCase>(info.param).name + "_" + std::get<ElfPath>(info.param).name;
    });

TEST(ElfInputFailures, AddedElfJoinsAndOverlapsAreRefused) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "app.elf", elf_file({false, false, 0, {{0x10, "XYZ"}}}));
  write_file(scratch / "OUT.MOT", "old");
  ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O", "--add-elf=app.elf"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(scratch / "OUT.MOT"),
            out_mot_header + "\n" + s1(0, "abc") + "\n" + s1(0x10, "XYZ") + "\n" + s9(0) + "\n");
  // The first run replaced the output, so it is reset for the check that a refused run leaves it
  // alone.
  write_file(scratch / "OUT.MOT", "old");
  // The /ROM value is hexadecimal: in.bin moves to 0x11-0x13 while app.elf holds 0x10-0x12, so
  // 0x11 is the first address in both.
  result = run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O", "/ROM=11", "--add-elf=app.elf"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "kestrin: app.elf and in.bin both hold data at address 00000011; an address takes "
            "one value\n");
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

TEST(ElfInputFailures, TruncatedElfKeepsTheOldOutput) {
  ScratchDirectory scratch;
  const std::string elf = elf_file({false, false, 0, {{0x10, letters(100)}}});
  // Cuts into the segment's 100 bytes and leaves the headers whole, so the program header promises
  // more data than the file has.
  write_file(scratch / "in.elf", elf.substr(0, elf.size() - 10));
  write_file(scratch / "OUT.MOT", "old");
  const ChildResult result = run_kestrin(scratch, {"in.elf", "OUT.MOT", "/O", "--elf"});
  EXPECT_EQ(result.exit_status, 1);
  // Searching backwards from position 0 matches only a prefix; the detail after it is left open.
  EXPECT_EQ(result.err.rfind("kestrin: in.elf: not an ELF file that can be loaded: ", 0), 0u)
      << result.err;
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "old");
}

}  // namespace
}  // namespace kestrin::testing
