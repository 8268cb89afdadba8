// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Fuzzes the ELF reader with the tests' ELF files, damaged by the fuzzer's
// bytes: the first picks the file, the second, if not 0, cuts it to that
// many 256ths of its size, and each following three set one byte (two for
// its offset, modulo the size, one for its value). Whatever the file, the
// reader must stay within it, and what it accepts must be extents in
// address order, none empty or overlapping, within the file and within 32
// bits.
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include "image/elf.h"
#include "support/bytes_file.h"
#include "support/elf_fixtures.h"

namespace {

[[gnu::noinline]] void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrin;
  if (size == 0) return 0;
  const auto& cases = testing::elf_read_cases();
  std::vector<std::uint8_t> file = testing::build_elf(cases[data[0] % cases.size()].layout);
  if (size > 1 && data[1] != 0) file.resize(file.size() * data[1] / 256);
  for (std::size_t i = 2; i + 3 <= size && !file.empty(); i += 3) {
    const std::size_t offset = (std::size_t{data[i]} << 8 | data[i + 1]) % file.size();
    file[offset] = data[i + 2];
  }
  const std::uint64_t file_size = file.size();
  testing::BytesFile bytes(std::move(file));
  const auto result = image::read_elf(bytes);
  if (const auto* contents = std::get_if<image::ElfContents>(&result)) {
    std::uint64_t end = 0;
    for (const image::FileExtent& extent : contents->extents) {
      check(extent.length > 0);
      check(extent.address >= end);
      end = std::uint64_t{extent.address} + extent.length;
      check(end <= 0x100000000);
      check(extent.offset <= file_size && extent.length <= file_size - extent.offset);
    }
  } else {
    check(!std::get<image::ElfError>(result).detail.empty());
  }
  return 0;
}
