// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/elf_builder.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "support/scratch.h"

namespace kestrin::testing {
namespace {

// Turns an ElfLayout into the bytes of an ELF file. The small constructors fill the table's rows;
// build_elf reserves the headers, places the contents, appends names and section headers, and
// fills in the ELF header and program headers last, once all offsets are known. Numbers go through
// put_value, which applies the byte order, and set_header_field finds a header field's place from
// the layout's width. So a test that damages a built file must pass the layout it was built from.
struct FieldPlace {
  std::size_t offset;
  std::size_t width;
};

// From e_entry on, the header differs between the classes only by its three address-sized words, 4
// or 8 bytes each. The fields behind them therefore move by 3 * 4 = 12 in a 64-bit file: e_phnum
// is at 44 or 56, while e_phoff is at 28 or 32.
FieldPlace place_of(ElfHeaderField field, bool wide) {
  const std::size_t word = wide ? 8 : 4;
  const std::size_t shift = wide ? 12 : 0;  // the three words before e_flags
  switch (field) {
    case ElfHeaderField::entry: return {24, word};
    case ElfHeaderField::phoff: return {24 + word, word};
    case ElfHeaderField::shoff: return {24 + 2 * word, word};
    case ElfHeaderField::ehsize: return {40 + shift, 2};
    case ElfHeaderField::phentsize: return {42 + shift, 2};
    case ElfHeaderField::phnum: return {44 + shift, 2};
    case ElfHeaderField::shentsize: return {46 + shift, 2};
    case ElfHeaderField::shnum: return {48 + shift, 2};
    case ElfHeaderField::shstrndx: return {50 + shift, 2};
  }
  throw std::invalid_argument("unknown ELF header field");
}

// Empty contents return before the offset check, so a .bss or a segment without bytes may name any
// offset. A gap before `offset` is filled with zeros by the resize, and bytes already there are
// overwritten.
void place_bytes(std::vector<std::uint8_t>& file, std::uint64_t offset, std::string_view bytes,
                 std::size_t headers_end) {
  if (bytes.empty()) return;
  if (offset < headers_end) {
    throw std::invalid_argument("ELF fixture: data at offset " + std::to_string(offset) +
                                " would overwrite the headers");
  }
  const std::size_t end = static_cast<std::size_t>(offset) + bytes.size();
  if (file.size() < end) file.resize(end);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

ElfLayout elf_layout(bool wide, bool big_endian, std::uint64_t entry) {
  ElfLayout layout;
  layout.wide = wide;
  layout.big_endian = big_endian;
  layout.entry = entry;
  return layout;
}

ElfSection elf_section(std::string name, std::uint64_t address, std::uint64_t offset,
                       std::string bytes, std::uint32_t type, std::uint64_t flags,
                       std::uint64_t size) {
  ElfSection section;
  section.name = std::move(name);
  section.address = address;
  section.offset = offset;
  section.bytes = std::move(bytes);
  section.type = type;
  section.flags = flags;
  section.size = size;
  return section;
}

ElfSegment elf_segment(std::uint64_t offset, std::uint64_t vaddr, std::uint64_t paddr,
                       std::uint64_t filesz, std::uint64_t memsz, std::string bytes,
                       std::uint32_t type) {
  ElfSegment segment;
  segment.offset = offset;
  segment.vaddr = vaddr;
  segment.paddr = paddr;
  segment.filesz = filesz;
  segment.memsz = memsz;
  segment.bytes = std::move(bytes);
  segment.type = type;
  // Other types keep the read and execute flags that ElfSegment starts with.
  if (type == elf_tls_segment || type == elf_note_segment) segment.flags = 4;  // PF_R
  return segment;
}

// Grows the file with zeros where the field runs past its end. `width` must be at most 8, since a
// wider shift of the value is undefined; bits above the width are dropped.
void put_value(std::vector<std::uint8_t>& file, std::size_t offset, std::size_t width,
               std::uint64_t value, bool big_endian) {
  if (file.size() < offset + width) file.resize(offset + width);
  for (std::size_t i = 0; i < width; ++i) {
    // The value is taken from its low byte up, so big endian fills the field from its end: 0x1234
    // in two bytes at 18 puts 0x34 at 19, then 0x12 at 18.
    const std::size_t at = big_endian ? offset + width - 1 - i : offset + i;
    file[at] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void set_header_field(std::vector<std::uint8_t>& file, const ElfLayout& layout,
                      ElfHeaderField field, std::uint64_t value) {
  const FieldPlace place = place_of(field, layout.wide);
  put_value(file, place.offset, place.width, value, layout.big_endian);
}

std::vector<std::uint8_t> build_elf(const ElfLayout& layout) {
  const bool wide = layout.wide;
  const bool big = layout.big_endian;
  const std::size_t word = wide ? 8 : 4;
  const std::size_t header_size = wide ? 64 : 52;
  const std::size_t phentsize = wide ? 56 : 32;
  const std::size_t shentsize = wide ? 64 : 40;
  // Without program headers e_phoff is 0, though e_phentsize is still written.
  const std::size_t phoff = layout.segments.empty() ? 0 : header_size;
  const std::size_t headers_end = header_size + phentsize * layout.segments.size();

  std::vector<std::uint8_t> file(headers_end, 0);
  for (const ElfSegment& segment : layout.segments) {
    place_bytes(file, segment.offset, segment.bytes, headers_end);
  }
  // Sections come after segments, so where both give bytes for the same offset the section's stay.
  for (const ElfSection& section : layout.sections) {
    place_bytes(file, section.offset, section.bytes, headers_end);
  }

  // The section names and the section headers go behind everything else.
  std::size_t shoff = 0;
  std::size_t shnum = 0;
  if (!layout.sections.empty()) {
    // The table opens with a NUL so that name offset 0 is the empty name, which the null section
    // uses. A first section .text then gets offset 1, and the next one 1 + 5 + 1 = 7.
    std::string names(1, '\0');
    std::vector<std::size_t> name_offsets;
    for (const ElfSection& section : layout.sections) {
      name_offsets.push_back(names.size());
      names += section.name;
      names += '\0';
    }
    const std::size_t names_name = names.size();
    names += ".shstrtab";
    names += '\0';
    // Taken after all contents are placed, so the names overwrite none of them and cannot fall
    // into the headers.
    const std::size_t names_offset = file.size();
    place_bytes(file, names_offset, names, headers_end);
    // Rounds up to a multiple of 8: a file of 533 bytes gets its section headers at 536.
    shoff = (file.size() + 7) / 8 * 8;
    // Two more than the table's: the null section in front and .shstrtab at the end.
    shnum = layout.sections.size() + 2;
    // The zeros are the whole null header at index 0, and in the others the fields that
    // put_section leaves out: sh_link, sh_info and sh_entsize.
    file.resize(shoff + shnum * shentsize, 0);
    auto put_section = [&](std::size_t index, std::size_t name, std::uint32_t type,
                           std::uint64_t flags, std::uint64_t address, std::uint64_t offset,
                           std::uint64_t size) {
      const std::size_t at = shoff + index * shentsize;
      put_value(file, at, 4, name, big);
      put_value(file, at + 4, 4, type, big);
      put_value(file, at + 8, word, flags, big);
      put_value(file, at + 8 + word, word, address, big);
      put_value(file, at + 8 + 2 * word, word, offset, big);
      put_value(file, at + 8 + 3 * word, word, size, big);
      // The extra 8 skips sh_link and sh_info, four bytes each in both classes, which gives offset
      // 32 or 48.
      put_value(file, at + 8 + 4 * word + 8, word, 1, big);  // sh_addralign
    };
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
      const ElfSection& s = layout.sections[i];
      put_section(i + 1, name_offsets[i], s.type, s.flags, s.address, s.offset,
                  s.size != 0 ? s.size : s.bytes.size());
    }
    put_section(shnum - 1, names_name, 3 /* SHT_STRTAB */, 0, 0, names_offset, names.size());
  }

  static constexpr std::uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
  // The file holds at least the ELF header from the start, so these direct writes stay inside it.
  std::copy(std::begin(magic), std::end(magic), file.begin());
  file[4] = wide ? 2 : 1;
  file[5] = big ? 2 : 1;
  file[6] = 1;
  put_value(file, 16, 2, layout.type, big);
  put_value(file, 18, 2, layout.machine, big);
  put_value(file, 20, 4, 1, big);  // e_version
  set_header_field(file, layout, ElfHeaderField::entry, layout.entry);
  set_header_field(file, layout, ElfHeaderField::phoff, phoff);
  set_header_field(file, layout, ElfHeaderField::shoff, shoff);
  set_header_field(file, layout, ElfHeaderField::ehsize, header_size);
  set_header_field(file, layout, ElfHeaderField::phentsize, phentsize);
  set_header_field(file, layout, ElfHeaderField::phnum, layout.segments.size());
  set_header_field(file, layout, ElfHeaderField::shentsize, shentsize);
  set_header_field(file, layout, ElfHeaderField::shnum, shnum);
  set_header_field(file, layout, ElfHeaderField::shstrndx, shnum == 0 ? 0 : shnum - 1);

  for (std::size_t i = 0; i < layout.segments.size(); ++i) {
    const ElfSegment& s = layout.segments[i];
    const std::size_t at = phoff + i * phentsize;
    put_value(file, at, 4, s.type, big);
    if (wide) {
      // The 64-bit program header has p_flags second; the 32-bit one has it next to last.
      put_value(file, at + 4, 4, s.flags, big);
      put_value(file, at + 8, 8, s.offset, big);
      put_value(file, at + 16, 8, s.vaddr, big);
      put_value(file, at + 24, 8, s.paddr, big);
      put_value(file, at + 32, 8, s.filesz, big);
      put_value(file, at + 40, 8, s.memsz, big);
      put_value(file, at + 48, 8, 1, big);  // p_align
    } else {
      put_value(file, at + 4, 4, s.offset, big);
      put_value(file, at + 8, 4, s.vaddr, big);
      put_value(file, at + 12, 4, s.paddr, big);
      put_value(file, at + 16, 4, s.filesz, big);
      put_value(file, at + 20, 4, s.memsz, big);
      put_value(file, at + 24, 4, s.flags, big);
      put_value(file, at + 28, 4, 1, big);  // p_align
    }
  }
  return file;
}

void write_elf(const std::string& path, const ElfLayout& layout) {
  const std::vector<std::uint8_t> bytes = build_elf(layout);
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kestrin::testing
