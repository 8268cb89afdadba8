// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The conversion settings: filled once by the command-line scanner, read by
// everything after it.
#pragma once

#include <cstdint>
#include <string>

#include "ihex/record_format.h"
#include "srec/record_format.h"

namespace kestrin::run {

struct Settings {
  // Record family, record length and checksum convention.
  srec::RecordFormat format;
  // The records written: S-records, or Intel HEX (--ihex). Intel HEX takes
  // the record length, the line ends, the alignment and the padding of
  // `format`; its addresses are 32 bits wide, so the scanner sets
  // format.address_bytes to 4 beside it.
  enum class Records { srec, ihex };
  Records records = Records::srec;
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
};

// The Intel HEX encoder's format for the settings.
inline ihex::RecordFormat ihex_format(const Settings& settings) {
  return {settings.format.record_length, settings.format.crlf, settings.format.align};
}

}  // namespace kestrin::run
