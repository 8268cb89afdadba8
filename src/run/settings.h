// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The conversion settings: filled once by the command-line scanner, read by
// everything after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "srec/record_format.h"

namespace kestrin::run {

struct Settings {
  // Record family, record length and checksum convention.
  srec::RecordFormat format;
  // On: replace an existing output file without asking.
  bool skip_overwrite_prompt = false;
  // Address of the first input byte.
  std::uint32_t start_address = 0;

  // The S0 record: the name field of the output's name, `header_text` as
  // given, or none.
  enum class Header { name_field, text, none };
  Header header = Header::name_field;
  std::string header_text;
  // Any warning about the command line ends the run.
  bool strict = false;
  // The output is read back and compared with the input before it takes
  // its name.
  bool verify = false;

  // The image beyond one raw input: INPUT read as an ELF file (--elf), more
  // inputs (--add, --add-elf), ranges filled (--fill-range) and the crop.
  bool elf = false;
  struct AddedInput {
    std::string name;           // as typed
    std::uint32_t address = 0;  // of a raw input
    bool elf = false;
    int argument = 0;           // its place in the argument vector
    bool operator==(const AddedInput&) const = default;
  };
  std::vector<AddedInput> added_inputs;
  // Addresses [begin, end); end may be 100000000.
  struct AddressRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const AddressRange&) const = default;
  };
  std::vector<AddressRange> fill_ranges;
  std::optional<AddressRange> crop;

  // Whether the data is more than INPUT's bytes at start_address.
  bool builds_image() const {
    return elf || !added_inputs.empty() || !fill_ranges.empty() || crop.has_value();
  }
};

}  // namespace kestrin::run
