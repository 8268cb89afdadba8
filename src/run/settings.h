// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The conversion settings: filled once by the command-line scanner, read by
// everything after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/crc_placement.h"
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

  // --crc: the CRCs to put into the image, in the order given, each with
  // the place of its argument.
  struct Crc {
    image::CrcRequest request;
    int argument;
  };
  std::vector<Crc> crcs;
};

}  // namespace kestrin::run
