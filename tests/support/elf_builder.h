// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// ELF files made in the tests from a table of sections and segments, so
// that no binary fixture is kept: the ELF header at offset 0, the program
// headers right behind it, each section's and segment's bytes at the
// offset the table gives, then the section names and the section headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::testing {

inline constexpr std::uint32_t elf_progbits = 1;  // SHT_PROGBITS
inline constexpr std::uint32_t elf_nobits = 8;    // SHT_NOBITS
inline constexpr std::uint32_t elf_note = 7;      // SHT_NOTE
inline constexpr std::uint64_t elf_write = 0x1;   // SHF_WRITE
inline constexpr std::uint64_t elf_alloc = 0x2;   // SHF_ALLOC
inline constexpr std::uint64_t elf_exec = 0x4;    // SHF_EXECINSTR
inline constexpr std::uint64_t elf_tls = 0x400;   // SHF_TLS
inline constexpr std::uint32_t elf_load = 1;      // PT_LOAD
inline constexpr std::uint32_t elf_note_segment = 4;  // PT_NOTE
inline constexpr std::uint32_t elf_tls_segment = 7;   // PT_TLS

struct ElfSection {
  std::string name;
  std::uint64_t address = 0;  // sh_addr
  std::uint64_t offset = 0;   // sh_offset: where `bytes` are written
  std::string bytes;          // the contents
  std::uint32_t type = elf_progbits;
  std::uint64_t flags = elf_alloc;
  // sh_size where it is not bytes.size(): a .bss's size, or one that runs
  // past the end of the file.
  std::uint64_t size = 0;
};

struct ElfSegment {
  std::uint64_t offset = 0;  // p_offset
  std::uint64_t vaddr = 0;
  std::uint64_t paddr = 0;
  std::uint64_t filesz = 0;
  std::uint64_t memsz = 0;
  // Written at `offset` (for a file without sections, whose data only the
  // segments hold).
  std::string bytes;
  std::uint32_t type = elf_load;
  std::uint32_t flags = 5;  // PF_R | PF_X
};

struct ElfLayout {
  bool wide = false;  // 64-bit (ELFCLASS64); else 32-bit
  bool big_endian = false;
  std::uint64_t entry = 0;
  std::uint16_t machine = 0;  // EM_NONE
  std::uint16_t type = 2;     // ET_EXEC
  std::vector<ElfSegment> segments;  // the program headers, in this order
  // The sections after the null one, in this order, followed by
  // .shstrtab; none: no section header table at all (e_shoff and e_shnum 0).
  std::vector<ElfSection> sections;
};

// The table's rows in a line each.
ElfLayout elf_layout(bool wide, bool big_endian, std::uint64_t entry);
ElfSection elf_section(std::string name, std::uint64_t address, std::uint64_t offset,
                       std::string bytes, std::uint32_t type = elf_progbits,
                       std::uint64_t flags = elf_alloc, std::uint64_t size = 0);
ElfSegment elf_segment(std::uint64_t offset, std::uint64_t vaddr, std::uint64_t paddr,
                       std::uint64_t filesz, std::uint64_t memsz, std::string bytes = "",
                       std::uint32_t type = elf_load);

// The bytes of the file. Throws std::invalid_argument where a section's or
// segment's bytes would overwrite the headers.
std::vector<std::uint8_t> build_elf(const ElfLayout& layout);

// Writes build_elf(layout) to `path`.
void write_elf(const std::string& path, const ElfLayout& layout);

// Fields of the ELF header, for the tests of damaged files.
enum class ElfHeaderField { entry, phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum, shstrndx };

// Overwrites one field of the ELF header of a file that build_elf made from
// `layout`, in the layout's width and byte order.
void set_header_field(std::vector<std::uint8_t>& file, const ElfLayout& layout,
                      ElfHeaderField field, std::uint64_t value);

// Overwrites `width` bytes at `offset` with `value` in the given byte order.
void put_value(std::vector<std::uint8_t>& file, std::size_t offset, std::size_t width,
               std::uint64_t value, bool big_endian);

}  // namespace kestrin::testing
