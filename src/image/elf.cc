// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "image/elf.h"

namespace kestrin::image {

bool has_elf_magic(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 4 && first_bytes[0] == 0x7F && first_bytes[1] == 'E' &&
         first_bytes[2] == 'L' && first_bytes[3] == 'F';
}

std::variant<ElfContents, ElfError> read_elf(RandomAccess&) {
  return ElfError{"ELF files cannot be read yet"};
}

}  // namespace kestrin::image
