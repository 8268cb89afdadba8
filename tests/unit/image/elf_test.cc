// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "image/elf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bytes_file.h"
#include "support/elf_builder.h"
#include "support/elf_fixtures.h"

namespace kestrin::image {

// Builds ELF files in memory, runs read_elf on them and compares the extents and entry, or the
// exact error text. Good files come from shared fixtures. Bad ones start from a small layout and
// go wrong in one of two ways: the layout is changed before the file is built, or the finished
// bytes are damaged afterwards. The expected text may hold markers, which are filled in from the
// built file before the comparison. The last test replaces the bytes with a file whose reads fail.
void PrintTo(const FileExtent& e, std::ostream* out) {
  *out << std::hex << "{address 0x" << e.address << ", offset 0x" << e.offset << ", length 0x"
       << e.length << "}";
}

namespace {

using testing::BytesFile;
using testing::ElfHeaderField;
using testing::ElfLayout;
using testing::elf_layout;
using testing::elf_section;
using testing::elf_segment;

// Takes the bytes by value, so a caller that passes a named vector keeps its own copy. The file
// object is gone once this returns, and the tests look at the result after that.
std::variant<ElfContents, ElfError> read_bytes(std::vector<std::uint8_t> bytes) {
  BytesFile file(std::move(bytes));
  return read_elf(file);
}

class ElfReadTest : public ::testing::TestWithParam<testing::ElfReadCase> {};

TEST_P(ElfReadTest, GivesTheLoadedDataInAddressOrder) {
  const testing::ElfReadCase& c = GetParam();
  const auto result = read_bytes(testing::build_elf(c.layout));
  // The detail is fetched only when the assertion fails. On success the variant holds no ElfError,
  // and std::get would throw.
  ASSERT_TRUE(std::holds_alternative<ElfContents>(result)) << std::get<ElfError>(result).detail;
  const ElfContents& contents = std::get<ElfContents>(result);
  // Comparing whole vectors checks the order of the extents as well as their values.
  EXPECT_EQ(contents.extents, c.extents);
  EXPECT_EQ(contents.entry, c.layout.entry);
}

INSTANTIATE_TEST_SUITE_P(Files, ElfReadTest, ::testing::ValuesIn(testing::elf_read_cases()),
                         [](const auto& info) { return info.param.name; });

// Counts that do not fit the header stand in the first section header.
TEST(ElfReadTest, TakesTheCountsFromTheFirstSectionHeader) {
  const testing::ElfReadCase& c = testing::elf_read_cases().front();
  std::vector<std::uint8_t> bytes = testing::build_elf(c.layout);
  // Puts the section header table's offset together from its low three bytes, enough for a file
  // below 16 MiB.
  const std::size_t shoff = bytes[32] | bytes[33] << 8 | bytes[34] << 16;  // 32-bit, LE
  // The built file has two headers more than the layout lists: the empty first one and, at the
  // end, the section name table. That is why the name table's index below is sections - 1.
  const std::size_t sections = c.layout.sections.size() + 2;
  // These three values send the reader to the first section header: 0 for the section count,
  // 0xFFFF for the segment count and for the name table's index. They must go in together with the
  // real numbers written below.
  testing::set_header_field(bytes, c.layout, ElfHeaderField::shnum, 0);
  testing::set_header_field(bytes, c.layout, ElfHeaderField::phnum, 0xFFFF);
  testing::set_header_field(bytes, c.layout, ElfHeaderField::shstrndx, 0xFFFF);
  testing::put_value(bytes, shoff + 20, 4, sections, false);                // sh_size
  testing::put_value(bytes, shoff + 24, 4, sections - 1, false);            // sh_link
  testing::put_value(bytes, shoff + 28, 4, c.layout.segments.size(), false);  // sh_info
  const auto result = read_bytes(bytes);
  ASSERT_TRUE(std::holds_alternative<ElfContents>(result)) << std::get<ElfError>(result).detail;
  // Moving the counts must not change what is loaded, so the extents of the undamaged case are
  // expected.
  EXPECT_EQ(std::get<ElfContents>(result).extents, c.extents);
}

TEST(ElfMagicTest, IsTheFirstFourBytes) {
  const std::vector<std::uint8_t> elf = {0x7F, 'E', 'L', 'F'};
  EXPECT_TRUE(has_elf_magic(elf));
  // Three correct bytes are still too few: the check has to look at the length before the fourth
  // byte.
  EXPECT_FALSE(has_elf_magic(std::span(elf).first(3)));
  EXPECT_FALSE(has_elf_magic(std::vector<std::uint8_t>{0x7F, 'E', 'L', 'G'}));
}

// A file made from a layout, then damaged.
struct ElfErrorCase {
  std::string name;
  ElfLayout layout;
  // Gets the layout too, because the place of a header field depends on the file's class.
  std::function<void(std::vector<std::uint8_t>&, const ElfLayout&)> damage;
  // "{file}" stands for the file's size, "{shoff}" for e_shoff, in hex.
  std::string detail;
};

void PrintTo(const ElfErrorCase& c, std::ostream* out) { *out << c.name; }

// Code and data as in a flash image: .text runs where it is loaded, while .data runs at 0x20000000
// but is loaded at 0x08000008, right behind the eight bytes of code. Load addresses come from the
// segments' physical addresses, so the cases move .data by changing segments[1].paddr. As the file
// has sections, errors about loaded data name the section and not the program header.
ElfLayout code_and_data(bool wide = false) {
  ElfLayout l = elf_layout(wide, false, 0x08000000);
  l.segments = {elf_segment(0x200, 0x08000000, 0x08000000, 8, 8),
                elf_segment(0x208, 0x20000000, 0x08000008, 4, 4)};
  l.sections = {elf_section(".text", 0x08000000, 0x200, "01234567"), elf_section(".data", 0x20000000, 0x208, "abcd")};
  return l;
}

// Without sections the reader falls back on the segments, and its errors name program headers. The
// file is 64-bit so that second_paddr can lie above 32 bits. The first segment fills 0x1000 to
// 0x1007, so 0x1004 makes the two overlap.
ElfLayout segments_only(std::uint64_t second_paddr) {
  ElfLayout l = elf_layout(true, false, 0);
  l.segments = {elf_segment(0x200, 0, 0x1000, 8, 8, "abcdefgh"),
                elf_segment(0x200, 0, second_paddr, 8, 8)};
  return l;
}

auto set(ElfHeaderField field, std::uint64_t value) {
  // Captures by copy, because the lambda is kept in the case table long after this call has
  // returned.
  return [=](std::vector<std::uint8_t>& bytes, const ElfLayout& layout) {
    testing::set_header_field(bytes, layout, field, value);
  };
}

auto set_byte(std::size_t offset, std::uint8_t value) {
  return [=](std::vector<std::uint8_t>& bytes, const ElfLayout&) { bytes[offset] = value; };
}

// The size must be below that of the built file: resize would otherwise append zeros instead of
// cutting.
auto cut_to(std::size_t size) {
  return [=](std::vector<std::uint8_t>& bytes, const ElfLayout&) { bytes.resize(size); };
}

auto replace_with(std::string text) {
  return [=](std::vector<std::uint8_t>& bytes, const ElfLayout&) { bytes.assign(text.begin(), text.end()); };
}

// For cases whose error is already in the layout. The test calls damage in every case, and an
// empty std::function would throw.
const auto no_damage = [](std::vector<std::uint8_t>&, const ElfLayout&) {};

// Works on its own copy of the layout and returns it, so a case can be written as a single
// expression in the table.
template <typename Change>
ElfLayout changed(ElfLayout layout, Change change) {
  change(layout);
  return layout;
}

std::string hex(std::uint64_t value) {
  std::ostringstream text;
  // The prefix is written as text because std::uppercase would turn one made by std::showbase into
  // 0X. The messages have a small x and capital digits, as in 0x1FF.
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

class ElfErrorTest : public ::testing::TestWithParam<ElfErrorCase> {};

TEST_P(ElfErrorTest, SaysWhatIsWrongAndWhere) {
  const ElfErrorCase& c = GetParam();
  std::vector<std::uint8_t> bytes = testing::build_elf(c.layout);
  // Read before the damage, which may overwrite the field or cut the file. The offset stands at
  // byte 40 in a 64-bit header and at byte 32 in a 32-bit one, and its low three bytes are enough
  // for these small files.
  const std::uint64_t shoff =
      c.layout.wide ? bytes[40] | bytes[41] << 8 | bytes[42] << 16 : bytes[32] | bytes[33] << 8 | bytes[34] << 16;
  c.damage(bytes, c.layout);
  std::string detail = c.detail;
  // The size is taken after the damage, since the message reports the file as the reader sees it.
  // A marker is replaced once, at its first place in the text.
  for (const auto& [marker, value] : {std::pair<std::string, std::uint64_t>{"{file}", bytes.size()},
                                      {"{shoff}", shoff}}) {
    if (const auto at = detail.find(marker); at != std::string::npos) {
      detail.replace(at, marker.size(), hex(value));
    }
  }
  const auto result = read_bytes(bytes);
  ASSERT_TRUE(std::holds_alternative<ElfError>(result));
  // The whole text is compared, so a change to the wording of a message in the reader needs the
  // same change in the table.
  EXPECT_EQ(std::get<ElfError>(result).detail, detail);
}

// Covers the empty file as well. A file cut to 10 bytes still has the magic number and gets as far
// as the next check, with another message.
const std::string not_elf =
    "the file does not begin with the ELF magic number (7F 45 4C 46)";

// Addresses in the messages are inclusive: four bytes of .data loaded at 0xFFFFFFFE end at
// 0x100000001, across the 32-bit limit. In OverlappingSections .data moves to 0x08000004 while
// .text reaches 0x08000007, so the first shared address is 0x08000004. The order of the reader's
// checks matters too, as a damaged file may break more than one rule and the first one found is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Files, ElfErrorTest,
    ::testing::Values(
        ElfErrorCase{"Text", code_and_data(), replace_with("hello, world\n"), not_elf},
        ElfErrorCase{"Empty", code_and_data(), cut_to(0), not_elf},
        ElfErrorCase{"MagicAlone", code_and_data(), cut_to(10),
                     "the ELF identification is truncated: it takes 16 bytes, the file holds 10"},
        ElfErrorCase{"Class", code_and_data(), set_byte(4, 3),
                     "the ELF class (byte 4) is 0x3, neither 1 (32-bit) nor 2 (64-bit)"},
        ElfErrorCase{"DataEncoding", code_and_data(), set_byte(5, 0),
                     "the ELF data encoding (byte 5) is 0x0, neither 1 (little-endian) nor 2 "
                     "(big-endian)"},
        ElfErrorCase{"Version", code_and_data(), set_byte(6, 2),
                     "the ELF version (byte 6) is 0x2, not 1"},
        ElfErrorCase{"HeaderTruncated", code_and_data(true), cut_to(40),
                     "the ELF header is truncated: it takes 64 bytes, the file holds 40"},
        ElfErrorCase{"ProgramHeaderEntrySize", code_and_data(), set(ElfHeaderField::phentsize, 40),
                     "the program header entry size (e_phentsize) is 40 bytes; a 32-bit ELF "
                     "file's is 32"},
        ElfErrorCase{"SectionHeaderEntrySize", code_and_data(true),
                     set(ElfHeaderField::shentsize, 40),
                     "the section header entry size (e_shentsize) is 40 bytes; a 64-bit ELF "
                     "file's is 64"},
        ElfErrorCase{"ProgramHeadersPastTheEnd", code_and_data(), set(ElfHeaderField::phnum, 4096),
                     "the program header table (offset 0x34, 4096 entries of 32 bytes) ends past "
                     "the end of the file ({file} bytes)"},
        ElfErrorCase{"SectionHeadersTruncated", code_and_data(true),
                     [](std::vector<std::uint8_t>& bytes, const ElfLayout&) {
                       // The section header table is the last thing in the file, so losing one
                       // byte is enough to cut its fourth entry short.
                       bytes.resize(bytes.size() - 1);
                     },
                     "the section header table (offset {shoff}, 4 entries of 64 bytes) ends past "
                     "the end of the file ({file} bytes)"},
        ElfErrorCase{"SectionCountWithoutTable", code_and_data(), set(ElfHeaderField::shoff, 0),
                     "the ELF header gives 4 section headers (e_shnum) but no section header "
                     "table (e_shoff is 0)"},
        ElfErrorCase{"AbsurdSectionCount", code_and_data(),
                     [](std::vector<std::uint8_t>& bytes, const ElfLayout& layout) {
                       // A count of 0 makes the reader take the number from the first section
                       // header, where 0x200000 = 2097152 is put. So large a table would also end
                       // past the end of the file, so the limit on the count has to be checked
                       // first.
                       testing::set_header_field(bytes, layout, ElfHeaderField::shnum, 0);
                       const std::size_t shoff = bytes[32] | bytes[33] << 8 | bytes[34] << 16;
                       testing::put_value(bytes, shoff + 20, 4, 0x200000, false);
                     },
                     "the section header table has 2097152 entries, more than 1048576"},
        ElfErrorCase{"SegmentPastTheEnd",
                     changed(code_and_data(), [](ElfLayout& l) { l.segments[1].filesz = 0x10000; }),
                     no_damage,
                     "program header 1 (PT_LOAD): segment ends past the end of the file (offset "
                     "0x208, size 0x10000, file {file} bytes)"},
        ElfErrorCase{"SectionPastTheEnd",
                     changed(code_and_data(true), [](ElfLayout& l) { l.sections[1].size = 0x10000; }),
                     no_damage,
                     "section 2 (.data): contents end past the end of the file (offset 0x208, "
                     "size 0x10000, file {file} bytes)"},
        ElfErrorCase{"OverlappingSections",
                     changed(code_and_data(), [](ElfLayout& l) { l.segments[1].paddr = 0x08000004; }),
                     no_damage,
                     "section 1 (.text) at 0x08000000-0x08000007 and section 2 (.data) at "
                     "0x08000004-0x08000007 overlap: both load data at 0x08000004"},
        // Equal bytes at the same address are refused all the same.
        ElfErrorCase{"OverlappingSegments", segments_only(0x1004), no_damage,
                     "program header 0 (PT_LOAD) at 0x00001000-0x00001007 and program header 1 "
                     "(PT_LOAD) at 0x00001004-0x0000100B overlap: both load data at 0x00001004"},
        ElfErrorCase{"SectionAbove32Bits",
                     changed(code_and_data(true),
                             [](ElfLayout& l) { l.segments[1].paddr = 0x100000000; }),
                     no_damage,
                     "section 2 (.data): its load addresses 0x100000000 to 0x100000003 go above "
                     "32 bits"},
        ElfErrorCase{"SectionAcross32Bits",
                     changed(code_and_data(true),
                             [](ElfLayout& l) { l.segments[1].paddr = 0xFFFFFFFE; }),
                     no_damage,
                     "section 2 (.data): its load addresses 0xFFFFFFFE to 0x100000001 go above "
                     "32 bits"},
        ElfErrorCase{"LoadAddressBeyond64Bits",
                     changed(code_and_data(true),
                             [](ElfLayout& l) {
                               // The segment starts at file offset 0x204 and .data at 0x208, so
                               // .data is loaded 4 bytes above the segment's address.
                               // 0xFFFFFFFFFFFFFFFE + 4 would wrap round to 2, a harmless-looking
                               // address, so the reader has to notice the overflow in the sum. The
                               // virtual address 0x1FFFFFFC + 4 still matches .data at 0x20000000.
                               l.segments[1] = elf_segment(0x204, 0x1FFFFFFC, 0xFFFFFFFFFFFFFFFE, 8, 8);
                             }),
                     no_damage, "section 2 (.data): its load address is beyond 64 bits"},
        ElfErrorCase{"SegmentAbove32Bits", segments_only(0x1FFFFFFFF), no_damage,
                     "program header 1 (PT_LOAD): its load addresses 0x1FFFFFFFF to 0x200000006 "
                     "go above 32 bits"},
        ElfErrorCase{"EntryAbove32Bits",
                     changed(code_and_data(true), [](ElfLayout& l) { l.entry = 0x123456789; }),
                     no_damage, "the entry address 0x123456789 is above 32 bits"}),
    [](const auto& info) { return info.param.name; });

// A file that cannot be read says so rather than reading as too short.
class UnreadableFile : public RandomAccess {
 public:
  // Large enough for the identification and the header, so a check of the size cannot explain the
  // error and the failed read has to be what is reported.
  std::uint64_t size() const override { return 4096; }
  bool read_at(std::uint64_t, std::span<std::uint8_t>) override { return false; }
};

TEST(ElfErrorTest, ReadFailureIsNamed) {
  UnreadableFile file;
  const auto result = read_elf(file);
  ASSERT_TRUE(std::holds_alternative<ElfError>(result));
  EXPECT_EQ(std::get<ElfError>(result).detail, "the ELF identification cannot be read");
}

}  // namespace
}  // namespace kestrin::image
