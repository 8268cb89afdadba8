// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// ELF files of the tests with the data a device programmer loads from
// them: the unit tests check the reader against `extents`, the program
// tests check objcopy against the same table.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "image/elf.h"
#include "support/elf_builder.h"

namespace kestrin::testing {

struct ElfReadCase {
  std::string name;
  ElfLayout layout;
  std::vector<image::FileExtent> extents;
  // objcopy refuses a file without section headers.
  bool objcopy_reads = true;
};

const std::vector<ElfReadCase>& elf_read_cases();

inline void PrintTo(const ElfReadCase& c, std::ostream* out) { *out << c.name; }

}  // namespace kestrin::testing
