// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Reads only the ELF header, the program and section header tables and the
// names of sections it reports: the data itself stays in the file, as
// extents that the image reads when it writes them. The data is what
// objcopy's S-record output holds for the same file.

#include "image/elf.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "image/byte_order.h"

namespace kestrin::image {
namespace {

// Of the many header types and flags, these decide which entries hold data to load and which
// segment gives a section its address.
constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t pt_tls = 7;
constexpr std::uint32_t sht_null = 0;
constexpr std::uint32_t sht_nobits = 8;
constexpr std::uint64_t shf_alloc = 0x2;
constexpr std::uint64_t shf_tls = 0x400;
// e_phnum, e_shnum and e_shstrndx too large for their fields: the values
// are in the first section header.
constexpr std::uint32_t pn_xnum = 0xFFFF;
constexpr std::uint32_t shn_xindex = 0xFFFF;
// More entries than any linker writes: a table this long is a damaged field,
// and its entries are not read into memory.
constexpr std::uint64_t max_table_entries = 1 << 20;
// The last valid address, not the one behind it, so the checks compare with <=.
constexpr std::uint64_t highest_address = 0xFFFFFFFF;

// 24 characters are enough: "0x", at most 16 digits and the terminating null.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// An address as a firmware developer reads it: eight digits at least.
std::string address_hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// Whether `length` bytes from `offset` lie within `size` bytes.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Subtracts instead of adding, because offset + length can wrap around: offset 0x10 with length
  // UINT64_MAX would sum to 0xF and seem to fit. The first comparison keeps the subtraction from
  // wrapping.
  return offset <= size && length <= size - offset;
}

// The header fields of either ELF class, widened to hold both. The counts and the name table index
// are wider than their 16-bit fields because read_tables may replace them with values from the
// first section header.
struct Header {
  bool wide = false;  // ELFCLASS64
  bool big_endian = false;
  std::uint64_t entry = 0;
  std::uint64_t phoff = 0;
  std::uint64_t shoff = 0;
  std::uint32_t phentsize = 0;
  std::uint32_t shentsize = 0;
  std::uint64_t phnum = 0;
  std::uint64_t shnum = 0;
  std::uint32_t shstrndx = 0;
};

// One program header, widened to 64 bits for either class. filesz counts the bytes in the file and
// memsz those in memory, which may be more.
struct Segment {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t vaddr = 0;
  std::uint64_t paddr = 0;
  std::uint64_t filesz = 0;
  std::uint64_t memsz = 0;
};

// One section header, widened in the same way. In the first one, size, link and info can carry
// header values that are too large for the ELF header.
struct Section {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t addr = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
};

// One extent of loaded data and the header entry it comes from, for the
// messages.
struct Loaded {
  FileExtent extent;
  std::string origin;
};

// The caller makes sure the whole entry lies in the bytes. The two layouts differ in more than
// width: the 64-bit one has its flags at byte 4, so the offset begins at 8, while the 32-bit one
// keeps them behind memsz. The flags are not needed and not read.
Segment segment_at(const detail::FieldReader& fields, std::size_t at, bool wide) {
  Segment s;
  s.type = fields.u32(at);
  if (wide) {
    s.offset = fields.u64(at + 8);
    s.vaddr = fields.u64(at + 16);
    s.paddr = fields.u64(at + 24);
    s.filesz = fields.u64(at + 32);
    s.memsz = fields.u64(at + 40);
  } else {
    s.offset = fields.u32(at + 4);
    s.vaddr = fields.u32(at + 8);
    s.paddr = fields.u32(at + 12);
    s.filesz = fields.u32(at + 16);
    s.memsz = fields.u32(at + 20);
  }
  return s;
}

// Both classes order these fields alike; flags, address, offset and size take 8 bytes each instead
// of 4, which moves link from byte 24 to byte 40.
Section section_at(const detail::FieldReader& fields, std::size_t at, bool wide) {
  Section s;
  s.name = fields.u32(at);
  s.type = fields.u32(at + 4);
  if (wide) {
    s.flags = fields.u64(at + 8);
    s.addr = fields.u64(at + 16);
    s.offset = fields.u64(at + 24);
    s.size = fields.u64(at + 32);
    s.link = fields.u32(at + 40);
    s.info = fields.u32(at + 44);
  } else {
    s.flags = fields.u32(at + 8);
    s.addr = fields.u32(at + 12);
    s.offset = fields.u32(at + 16);
    s.size = fields.u32(at + 20);
    s.link = fields.u32(at + 24);
    s.info = fields.u32(at + 28);
  }
  return s;
}

// Whether the section's bytes lie in the segment's file bytes and its
// addresses in the segment's memory, as a loader places them.
bool segment_holds(const Segment& segment, const Section& section) {
  // Keeps the two unsigned differences below from wrapping around.
  if (section.offset < segment.offset || section.addr < segment.vaddr) return false;
  const std::uint64_t into_file = section.offset - segment.offset;
  const std::uint64_t into_memory = section.addr - segment.vaddr;
  // With a segment of 0x200 file bytes, a section 0x100 into it fits with size 0x100 but not with
  // 0x101. A section that starts right at the segment's end is outside, even when it is empty.
  return into_file < segment.filesz && section.size <= segment.filesz - into_file &&
         into_memory < segment.memsz && section.size <= segment.memsz - into_memory;
}

// Reads one file in a fixed order: the header gives the class, byte order and table places; the
// tables fill segments_ and sections_; one of the two load functions collects the extents;
// in_address_order sorts, checks and joins them. Each step returns false after storing its message
// in error_, and read() turns that into the result. The tables are appended to members, so an
// object serves one read() only.
class ElfReader {
 public:
  // Keeps a reference, so the file must outlive the reader. The size is taken once, and every
  // bounds check uses that value.
  explicit ElfReader(RandomAccess& file) : file_(file), file_size_(file.size()) {}

  std::variant<ElfContents, ElfError> read() {
    if (!read_header() || !read_tables()) return ElfError{error_};
    std::vector<Loaded> loaded;
    // Entry 0 of a section table is reserved, so a table with that entry alone describes nothing,
    // and the segments are used. Otherwise sections decide what is loaded, and segments only where
    // it goes.
    const bool by_sections = sections_.size() > 1;
    if (!(by_sections ? load_sections(loaded) : load_segments(loaded))) return ElfError{error_};
    if (header_.entry > highest_address) {
      return ElfError{"the entry address " + address_hex(header_.entry) + " is above 32 bits"};
    }
    ElfContents contents;
    // The check above makes this cast lossless.
    contents.entry = static_cast<std::uint32_t>(header_.entry);
    if (!in_address_order(loaded, contents.extents)) return ElfError{error_};
    return contents;
  }

 private:
  // Returns false so that a caller can store the message and leave with one statement.
  bool fail(std::string detail) {
    error_ = std::move(detail);
    return false;
  }

  bool read_header() {
    std::uint8_t ident[16];
    // Asks for no more than the file holds, so a very short file reaches the magic check below
    // instead of failing as unreadable.
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(16, file_size_));
    if (!file_.read_at(0, std::span(ident, available))) {
      return fail("the ELF identification cannot be read");
    }
    // Comes before the length check: a 10-byte file without the magic number is reported as not
    // ELF, one with it as truncated.
    if (!has_elf_magic(std::span(ident, available))) return fail(not_elf());
    if (available < sizeof ident) {
      return fail("the ELF identification is truncated: it takes 16 bytes, the file holds " +
                  std::to_string(file_size_));
    }
    if (ident[4] != 1 && ident[4] != 2) {
      return fail("the ELF class (byte 4) is " + hex(ident[4]) +
                  ", neither 1 (32-bit) nor 2 (64-bit)");
    }
    if (ident[5] != 1 && ident[5] != 2) {
      return fail("the ELF data encoding (byte 5) is " + hex(ident[5]) +
                  ", neither 1 (little-endian) nor 2 (big-endian)");
    }
    if (ident[6] != 1) return fail("the ELF version (byte 6) is " + hex(ident[6]) + ", not 1");
    // Class and byte order must be known before any later field is read, since they set its place,
    // width and byte order.
    header_.wide = ident[4] == 2;
    header_.big_endian = ident[5] == 2;
    const std::size_t header_size = header_.wide ? 64 : 52;
    std::uint8_t bytes[64];
    if (file_size_ < header_size) {
      return fail("the ELF header is truncated: it takes " + std::to_string(header_size) +
                  " bytes, the file holds " + std::to_string(file_size_));
    }
    if (!file_.read_at(0, std::span(bytes, header_size))) {
      return fail("the ELF header cannot be read");
    }
    const detail::FieldReader fields(bytes, header_.big_endian);
    // Entry, phoff and shoff, from byte 24 on, grow from 4 to 8 bytes each in the 64-bit class.
    // Each moves the fields behind it by 4 more: phoff from 28 to 32, shoff from 32 to 40, and the
    // later ones by 12, such as phnum from 44 to 56.
    const std::size_t wide = header_.wide ? 1 : 0;
    header_.entry = fields.at(24, header_.wide ? 8 : 4);
    header_.phoff = fields.at(28 + 4 * wide, header_.wide ? 8 : 4);
    header_.shoff = fields.at(32 + 8 * wide, header_.wide ? 8 : 4);
    header_.phentsize = fields.u16(42 + 12 * wide);
    header_.phnum = fields.u16(44 + 12 * wide);
    header_.shentsize = fields.u16(46 + 12 * wide);
    header_.shnum = fields.u16(48 + 12 * wide);
    header_.shstrndx = fields.u16(50 + 12 * wide);
    return true;
  }

  std::string not_elf() const {
    return "the file does not begin with the ELF magic number (7F 45 4C 46)";
  }

  // Reads `count` entries of `entry_size` bytes from `offset`.
  bool read_table(const char* what, std::uint64_t offset, std::uint64_t count,
                  std::uint32_t entry_size, std::vector<std::uint8_t>& into) {
    // Also bounds the product below: at most 2^20 entries times a 32-bit size cannot overflow 64
    // bits.
    if (count > max_table_entries) {
      return fail("the " + std::string(what) + " table has " + std::to_string(count) +
                  " entries, more than " + std::to_string(max_table_entries));
    }
    const std::uint64_t length = count * entry_size;
    // Checked before the buffer is sized, so a damaged count cannot ask for more memory than the
    // file has bytes.
    if (!within(offset, length, file_size_)) {
      return fail("the " + std::string(what) + " table (offset " + hex(offset) + ", " +
                  std::to_string(count) + " entries of " + std::to_string(entry_size) +
                  " bytes) ends past the end of the file (" + hex(file_size_) + " bytes)");
    }
    into.resize(static_cast<std::size_t>(length));
    if (!file_.read_at(offset, into)) {
      return fail("the " + std::string(what) + " table cannot be read");
    }
    return true;
  }

  // Takes the section headers first, because the real number of program headers may stand in the
  // first of them. Either table may be absent.
  bool read_tables() {
    const std::uint32_t phentsize = header_.wide ? 56 : 32;
    const std::uint32_t shentsize = header_.wide ? 64 : 40;
    const char* width = header_.wide ? "a 64-bit" : "a 32-bit";
    std::vector<std::uint8_t> bytes;
    if (header_.shoff != 0) {
      // section_at reads at fixed places and the loop steps by this size, so another entry size
      // would misread every entry after the first.
      if (header_.shentsize != shentsize) {
        return fail("the section header entry size (e_shentsize) is " +
                    std::to_string(header_.shentsize) + " bytes; " + width + " ELF file's is " +
                    std::to_string(shentsize));
      }
      // The first entry holds the counts that do not fit the header.
      if (!read_table("section header", header_.shoff, 1, shentsize, bytes)) return false;
      const Section first = section_at(detail::FieldReader(bytes, header_.big_endian), 0,
                                       header_.wide);
      // A count of 0 beside an existing table means that the first entry's size field holds it. If
      // that is 0 as well, sections_ stays empty and read() goes by the segments.
      if (header_.shnum == 0) header_.shnum = first.size;
      if (header_.phnum == pn_xnum) header_.phnum = first.info;
      if (header_.shstrndx == shn_xindex) header_.shstrndx = first.link;
      // Reads the table again from its start, now in full, into the same buffer; entry 0 is kept
      // so that positions in sections_ equal the file's section indices.
      if (!read_table("section header", header_.shoff, header_.shnum, shentsize, bytes)) {
        return false;
      }
      const detail::FieldReader fields(bytes, header_.big_endian);
      for (std::uint64_t i = 0; i < header_.shnum; ++i) {
        sections_.push_back(section_at(fields, static_cast<std::size_t>(i * shentsize),
                                       header_.wide));
      }
    } else if (header_.shnum != 0) {
      return fail("the ELF header gives " + std::to_string(header_.shnum) +
                  " section headers (e_shnum) but no section header table (e_shoff is 0)");
    }
    if (header_.phnum != 0) {
      if (header_.phentsize != phentsize) {
        return fail("the program header entry size (e_phentsize) is " +
                    std::to_string(header_.phentsize) + " bytes; " + width +
                    " ELF file's is " + std::to_string(phentsize));
      }
      if (!read_table("program header", header_.phoff, header_.phnum, phentsize, bytes)) {
        return false;
      }
      const detail::FieldReader fields(bytes, header_.big_endian);
      for (std::uint64_t i = 0; i < header_.phnum; ++i) {
        segments_.push_back(segment_at(fields, static_cast<std::size_t>(i * phentsize),
                                       header_.wide));
      }
    }
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      const Segment& s = segments_[i];
      // Done here for both ways of loading. Segments without file bytes, such as pure
      // zero-initialised memory, pass whatever their offset is.
      if (s.type == pt_load && s.filesz != 0 && !within(s.offset, s.filesz, file_size_)) {
        return fail(segment_label(i) + ": segment ends past the end of the file (offset " +
                    hex(s.offset) + ", size " + hex(s.filesz) + ", file " + hex(file_size_) +
                    " bytes)");
      }
    }
    return true;
  }

  // Some linkers leave every physical address 0. With more than one
  // loadable segment those cannot be the load addresses, and the virtual
  // ones are taken instead, as objcopy does.
  bool physical_addresses_unset() const {
    int loadable = 0;
    for (const Segment& s : segments_) {
      // One nonzero physical address in any segment, loadable or not, means that they were set.
      if (s.paddr != 0) return false;
      if (s.type == pt_load && s.memsz != 0) ++loadable;
    }
    return loadable > 1;
  }

  // Adds an extent for each section that occupies memory and has bytes in the file. Its address
  // comes from the first segment that holds it, unless the physical addresses are unset or no
  // segment does.
  bool load_sections(std::vector<Loaded>& loaded) {
    const bool by_virtual = physical_addresses_unset();
    for (std::size_t i = 1; i < sections_.size(); ++i) {
      const Section& section = sections_[i];
      // A nobits section, such as .bss, has no bytes in the file to load. Empty sections must be
      // skipped too, because the range checks below subtract 1 from the size.
      if ((section.flags & shf_alloc) == 0 || section.type == sht_nobits ||
          section.type == sht_null || section.size == 0) {
        continue;
      }
      if (!within(section.offset, section.size, file_size_)) {
        return fail(section_label(i) + ": contents end past the end of the file (offset " +
                    hex(section.offset) + ", size " + hex(section.size) + ", file " +
                    hex(file_size_) + " bytes)");
      }
      // The segment that loads it places it by its place in the file; one
      // that no segment loads stays at its own address.
      std::uint64_t address = section.addr;
      bool beyond = false;
      if (!by_virtual) {
        // Thread-local sections are looked up in the PT_TLS segments only, the others in the
        // PT_LOAD segments only.
        const bool tls = (section.flags & shf_tls) != 0;
        for (const Segment& segment : segments_) {
          if (segment.type != (tls ? pt_tls : pt_load) || !segment_holds(segment, section)) {
            continue;
          }
          // A section at file offset 0x1200 in a segment with offset 0x1000 and physical address
          // 0x08004000 loads at 0x08004200, even if its own address is 0x20000200.
          const std::uint64_t into = section.offset - segment.offset;
          // Must be noted apart from the sum: the unsigned addition wraps around, and the small
          // result could pass the 32-bit check.
          beyond = segment.paddr > UINT64_MAX - into;
          address = segment.paddr + into;
          break;
        }
      }
      if (beyond || !fits_32_bits(address, section.size)) {
        return fail(section_label(i) + ": " + beyond_32_bits(address, section.size, beyond));
      }
      loaded.push_back({{static_cast<std::uint32_t>(address), section.offset, section.size},
                        section_label(i)});
    }
    return true;
  }

  // Used when there are no sections to go by. Takes filesz, not memsz, so memory that a loader
  // would fill with zeros is not part of the data. That the bytes lie in the file was checked in
  // read_tables.
  bool load_segments(std::vector<Loaded>& loaded) {
    const bool by_virtual = physical_addresses_unset();
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      const Segment& segment = segments_[i];
      if (segment.type != pt_load || segment.filesz == 0) continue;
      const std::uint64_t address = by_virtual ? segment.vaddr : segment.paddr;
      if (!fits_32_bits(address, segment.filesz)) {
        return fail(segment_label(i) + ": " + beyond_32_bits(address, segment.filesz, false));
      }
      loaded.push_back({{static_cast<std::uint32_t>(address), segment.offset, segment.filesz},
                        segment_label(i)});
    }
    return true;
  }

  // Needs a length of at least 1 and compares the last byte, not the end: 0x100 bytes from
  // 0xFFFFFF00 fit, 0x101 do not.
  static bool fits_32_bits(std::uint64_t address, std::uint64_t length) {
    return address <= highest_address && length - 1 <= highest_address - address;
  }

  static std::string beyond_32_bits(std::uint64_t address, std::uint64_t length, bool beyond) {
    if (beyond) return "its load address is beyond 64 bits";
    // Stops at the highest 64-bit value instead of wrapping, so the message does not show a last
    // address below the first.
    const std::uint64_t last = length - 1 <= UINT64_MAX - address ? address + (length - 1)
                                                                  : UINT64_MAX;
    return "its load addresses " + address_hex(address) + " to " + address_hex(last) +
           " go above 32 bits";
  }

  // Sorts the extents, refuses two that share an address and joins those
  // that continue each other in the file and in memory.
  bool in_address_order(std::vector<Loaded>& loaded, std::vector<FileExtent>& extents) {
    // Stable, so that of two extents at one address the message names the one with the lower table
    // index first.
    std::stable_sort(loaded.begin(), loaded.end(), [](const Loaded& a, const Loaded& b) {
      return a.extent.address < b.extent.address;
    });
    // Points into `loaded`, which must not change while the loop runs.
    const Loaded* furthest = nullptr;  // of those before, the one that ends last
    // Computed in 64 bits: an extent that includes 0xFFFFFFFF ends at 0x100000000, which 32 bits
    // would turn into 0.
    auto end_of = [](const Loaded& l) { return std::uint64_t{l.extent.address} + l.extent.length; };
    for (const Loaded& piece : loaded) {
      // Extents that only touch pass: after [0x100, 0x200) one may begin at 0x200, but not at
      // 0x1FF.
      if (furthest && end_of(*furthest) > piece.extent.address) {
        return fail(furthest->origin + " at " + range_text(furthest->extent) + " and " +
                    piece.origin + " at " + range_text(piece.extent) +
                    " overlap: both load data at " + address_hex(piece.extent.address));
      }
      if (!furthest || end_of(piece) > end_of(*furthest)) furthest = &piece;
      if (!extents.empty()) {
        FileExtent& last = extents.back();
        // Both must continue. 0x100 bytes at address 0x1000 and offset 0x2000, followed by 0x100
        // at address 0x1100 and offset 0x2100, become one extent of 0x200; with padding between
        // them in the file they stay two.
        if (std::uint64_t{last.address} + last.length == piece.extent.address &&
            last.offset + last.length == piece.extent.offset) {
          last.length += piece.extent.length;
          continue;
        }
      }
      extents.push_back(piece.extent);
    }
    return true;
  }

  // Shows the last address itself, so 0x100 bytes from 0x08000000 read 0x08000000-0x080000FF. The
  // extent must not be empty.
  static std::string range_text(const FileExtent& extent) {
    return address_hex(extent.address) + "-" +
           address_hex(std::uint64_t{extent.address} + (extent.length - 1));
  }

  std::string segment_label(std::size_t index) const {
    const std::uint32_t type = segments_[index].type;
    return "program header " + std::to_string(index) +
           (type == pt_load ? " (PT_LOAD)" : type == pt_tls ? " (PT_TLS)" : "");
  }

  // "section 5 (.data)", or without the name where it cannot be read.
  std::string section_label(std::size_t index) {
    std::string label = "section " + std::to_string(index);
    const std::string name = section_name(sections_[index].name);
    if (!name.empty()) label += " (" + name + ")";
    return label;
  }

  // Gives an empty string for whatever goes wrong: names serve messages only, so a damaged name
  // table does not stop the data from being read.
  std::string section_name(std::uint32_t offset) {
    // Index 0 says that the file has no section name table.
    if (header_.shstrndx == 0 || header_.shstrndx >= sections_.size()) return "";
    const Section& names = sections_[header_.shstrndx];
    if (names.type == sht_nobits || !within(names.offset, names.size, file_size_) ||
        offset >= names.size) {
      return "";
    }
    std::uint8_t bytes[64];
    // Names are cut at 64 bytes, and one without a terminating null ends with the table.
    const std::uint64_t length = std::min<std::uint64_t>(sizeof bytes, names.size - offset);
    if (!file_.read_at(names.offset + offset, std::span(bytes, static_cast<std::size_t>(length)))) {
      return "";
    }
    std::string name;
    for (std::uint64_t i = 0; i < length && bytes[i] != 0; ++i) {
      // Only printable ASCII reaches the message.
      name += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    }
    return name;
  }

  RandomAccess& file_;
  const std::uint64_t file_size_;
  Header header_;
  std::vector<Segment> segments_;
  std::vector<Section> sections_;
  // The message of the step that failed; meaningful only after a step has returned false.
  std::string error_;
};

}  // namespace

// Tests the size first, so fewer than four bytes give false without being read.
bool has_elf_magic(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 4 && first_bytes[0] == 0x7F && first_bytes[1] == 'E' &&
         first_bytes[2] == 'L' && first_bytes[3] == 'F';
}

// The reader lives for this call only; the result refers to the data by file offset and holds none
// of it.
std::variant<ElfContents, ElfError> read_elf(RandomAccess& file) {
  return ElfReader(file).read();
}

}  // namespace kestrin::image
