// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The data of an ELF file as a device programmer loads it: the bytes of
// each allocated section with contents, at its load address.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "image/random_access.h"

namespace kestrin::image {

// `length` bytes of the file from `offset`, loaded from `address` on.
struct FileExtent {
  std::uint32_t address;
  std::uint64_t offset;
  std::uint64_t length;

  bool operator==(const FileExtent&) const = default;
};

struct ElfContents {
  // In address order, none empty, none overlapping another.
  std::vector<FileExtent> extents;
  // Where execution starts: the termination record's address.
  std::uint32_t entry = 0;
};

// Why a file is not an ELF file that can be loaded: what is wrong and where,
// in words for the user (e.g. "program header 3: segment ends past the end
// of the file").
struct ElfError {
  std::string detail;
};

// Whether these first bytes of a file are the ELF magic number.
bool has_elf_magic(std::span<const std::uint8_t> first_bytes);

std::variant<ElfContents, ElfError> read_elf(RandomAccess& file);

}  // namespace kestrin::image
