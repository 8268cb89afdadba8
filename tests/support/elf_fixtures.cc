// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/elf_fixtures.h"

namespace kestrin::testing {
namespace {

// Builds the table of ELF layouts, each with the extents expected from it, written as load
// address, file offset and length in ascending address order. Each block of make_cases fills one
// layout's segments and sections and adds it with its name; bytes_from makes contents of
// consecutive values. Contents start at 0x200 or later, clear of the headers, which end at 232 for
// the largest layout here. elf_read_cases hands out the finished table.
std::string bytes_from(char first, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(first + i);
  return bytes;
}

std::vector<ElfReadCase> make_cases() {
  std::vector<ElfReadCase> cases;
  {
    // Code and constants in one segment, continuing each other: one extent.
    ElfLayout l = elf_layout(false, false, 0x08000009);
    l.segments = {elf_segment(0x200, 0x08000000, 0x08000000, 12, 12)};
    l.sections = {elf_section(".text", 0x08000000, 0x200, bytes_from(1, 8), elf_progbits, elf_alloc | elf_exec),
                  elf_section(".rodata", 0x08000008, 0x208, bytes_from(0x40, 4))};
    // .text covers file bytes 0x200 to 0x207 and .rodata starts at 0x208, the next address too: 8
    // + 4 = 12 bytes.
    cases.push_back({"Le32SectionsInOneSegment", l, {{0x08000000, 0x200, 12}}});
  }
  {
    // Initialised data runs in RAM and is loaded behind the code in flash;
    // .bss takes no bytes.
    ElfLayout l = elf_layout(true, true, 0x08000000);
    // The second segment's memory size is its 8 file bytes plus the 0x100 of .bss. Its physical
    // address follows the 16 bytes of code directly.
    l.segments = {elf_segment(0x200, 0x08000000, 0x08000000, 16, 16),
                  elf_segment(0x220, 0x20000000, 0x08000010, 8, 0x108)};
    l.sections = {elf_section(".text", 0x08000000, 0x200, bytes_from(1, 16), elf_progbits, elf_alloc | elf_exec),
                  elf_section(".data", 0x20000000, 0x220, bytes_from(0x30, 8), elf_progbits, elf_alloc | elf_write),
                  elf_section(".bss", 0x20000008, 0x228, "", elf_nobits, elf_alloc | elf_write, 0x100)};
    // The addresses continue each other but the file offsets do not, as the code ends at 0x210 and
    // the data starts at 0x220. Hence two extents.
    cases.push_back({"Be64DataLoadedBesideCode", l, {{0x08000000, 0x200, 16}, {0x08000010, 0x220, 8}}});
  }
  {
    ElfLayout l = elf_layout(true, false, 0x1000);
    l.segments = {elf_segment(0x300, 0x3000, 0x3000, 4, 4),
                  elf_segment(0x200, 0x1000, 0x1000, 4, 4),
                  elf_segment(0x280, 0x2000, 0x2000, 4, 4)};
    l.sections = {elf_section(".c", 0x3000, 0x300, "cccc"), elf_section(".a", 0x1000, 0x200, "aaaa"), elf_section(".b", 0x2000, 0x280, "bbbb")};
    // The table lists the addresses 0x3000, 0x1000, 0x2000; the extents are expected sorted.
    cases.push_back({"Le64SegmentsOutOfOrder", l,
                     {{0x1000, 0x200, 4}, {0x2000, 0x280, 4}, {0x3000, 0x300, 4}}});
  }
  {
    // Every physical address 0 and more than one segment: the virtual
    // addresses are the load addresses.
    ElfLayout l = elf_layout(false, true, 0x1000);
    l.segments = {elf_segment(0x200, 0x1000, 0, 8, 8),
                  elf_segment(0x210, 0x2000, 0, 4, 4)};
    l.sections = {elf_section(".text", 0x1000, 0x200, bytes_from(1, 8)), elf_section(".data", 0x2000, 0x210, "dddd")};
    cases.push_back({"Be32PhysicalAddressesAllZero", l, {{0x1000, 0x200, 8}, {0x2000, 0x210, 4}}});
  }
  {
    // One segment at physical address 0 is taken at its word.
    ElfLayout l = elf_layout(false, false, 0x1000);
    l.segments = {elf_segment(0x200, 0x1000, 0, 12, 12)};
    l.sections = {elf_section(".text", 0x1000, 0x200, bytes_from(1, 8)), elf_section(".data", 0x1008, 0x208, "dddd")};
    // Both sections lie in the segment without a gap, so they make one extent of 12 bytes at 0,
    // not at the virtual address 0x1000.
    cases.push_back({"Le32OneSegmentAtPhysicalZero", l, {{0, 0x200, 12}}});
  }
  {
    ElfLayout l = elf_layout(false, false, 0x1000);
    l.segments = {elf_segment(0x200, 0x1000, 0x8000, 8, 8)};
    l.sections = {elf_section(".text", 0x1000, 0x200, bytes_from(1, 8)), elf_section(".extra", 0x5000, 0x240, "xxxx")};
    // .extra at offset 0x240 is beyond the segment's file range, 0x200 to 0x207, so it keeps its
    // own address 0x5000 and sorts before the moved .text.
    cases.push_back({"SectionOutsideAnySegment", l, {{0x5000, 0x240, 4}, {0x8000, 0x200, 8}}});
  }
  {
    // Not allocated, empty or without contents: nothing; an allocated note
    // is data.
    ElfLayout l = elf_layout(true, false, 0x4000);
    // The segment's 0x20 bytes in memory are 8 of .text, 4 of .note and 0x14 of .bss; only the
    // first 12 are in the file.
    l.segments = {elf_segment(0x200, 0x4000, 0x4000, 12, 0x20)};
    l.sections = {elf_section(".text", 0x4000, 0x200, bytes_from(1, 8)),
                  elf_section(".empty", 0x4008, 0x208, ""),
                  elf_section(".note", 0x4008, 0x208, "nnnn", elf_note),
                  elf_section(".bss", 0x400C, 0x20C, "", elf_nobits, elf_alloc | elf_write, 0x14),
                  elf_section(".comment", 0, 0x210, "GCC", elf_progbits, 0)};
    cases.push_back({"SectionsWithoutDataGiveNothing", l, {{0x4000, 0x200, 12}}});
  }
  {
    // A section lands where its bytes lie in the segment's file range.
    ElfLayout l = elf_layout(false, false, 0x1000);
    l.segments = {elf_segment(0x200, 0x1000, 0x8000, 0x20, 0x20)};
    l.sections = {elf_section(".text", 0x1000, 0x200, bytes_from(1, 8)), elf_section(".data", 0x1010, 0x218, "dddd")};
    // .data is 0x18 into the segment's file range, which gives 0x8000 + 0x18 = 0x8018. Its virtual
    // address is only 0x10 into the segment and would give 0x8010.
    cases.push_back({"LoadAddressFollowsFileOffset", l, {{0x8000, 0x200, 8}, {0x8018, 0x218, 4}}});
  }
  {
    // Thread-local data is placed by the TLS segment.
    ElfLayout l = elf_layout(false, false, 0x1000);
    // .tdata's bytes lie in both segments' file ranges. The load segment would put them at 0x9008,
    // the TLS segment puts them at 0x1008.
    l.segments = {elf_segment(0x200, 0x1000, 0x9000, 0x10, 0x10),
                  elf_segment(0x208, 0x1008, 0x1008, 4, 4, "", elf_tls_segment)};
    l.sections = {elf_section(".text", 0x1000, 0x200, bytes_from(1, 8)),
                  elf_section(".tdata", 0x1008, 0x208, "tttt", elf_progbits, elf_alloc | elf_write | elf_tls)};
    cases.push_back({"TlsSectionPlacedByTlsSegment", l, {{0x1008, 0x208, 4}, {0x9000, 0x200, 8}}});
  }
  {
    ElfLayout l = elf_layout(true, true, 0xFFFFFFF0);
    l.segments = {elf_segment(0x200, 0xFFFFFFF0, 0xFFFFFFF0, 16, 16)};
    l.sections = {elf_section(".top", 0xFFFFFFF0, 0x200, bytes_from(1, 16))};
    // The last byte is at 0xFFFFFFFF, so the end address, 0x100000000, no longer fits in 32 bits.
    cases.push_back({"Be64UpToTheHighestAddress", l, {{0xFFFFFFF0, 0x200, 16}}});
  }
  {
    // No section headers: the segments' file bytes at their physical
    // addresses, whatever the program headers' order.
    ElfLayout l = elf_layout(false, false, 0x100);
    // The third segment has no file bytes, only memory, and the last is a note over the same bytes
    // as the second; neither adds an extent.
    l.segments = {elf_segment(0x240, 0x100, 0x8100, 4, 4, "ssss"),
                  elf_segment(0x200, 0, 0x8000, 8, 8, bytes_from(1, 8)),
                  elf_segment(0x248, 0x1000, 0x9000, 0, 0x100),
                  elf_segment(0x200, 0, 0, 8, 8, "", elf_note_segment)};
    cases.push_back({"Le32SegmentsWithoutSections", l, {{0x8000, 0x200, 8}, {0x8100, 0x240, 4}}, false});
  }
  {
    ElfLayout l = elf_layout(true, true, 0x400000);
    l.segments = {elf_segment(0x200, 0x400000, 0, 8, 8, bytes_from(1, 8)),
                  elf_segment(0x210, 0x600000, 0, 4, 4, "dddd")};
    // With both physical addresses 0 the virtual ones count, as in the case with sections.
    cases.push_back({"Be64SegmentsWithoutSectionsAtPhysicalZero", l,
                     {{0x400000, 0x200, 8}, {0x600000, 0x210, 4}}, false});
  }
  return cases;
}

}  // namespace

const std::vector<ElfReadCase>& elf_read_cases() {
  // Built once, at the first call; the returned reference stays valid for the rest of the run.
  static const std::vector<ElfReadCase> cases = make_cases();
  return cases;
}

}  // namespace kestrin::testing
