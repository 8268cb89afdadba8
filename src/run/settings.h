// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The conversion settings: filled once by the command-line scanner, read by
// everything after it.
#pragma once

#include <cstdint>
#include <string>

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
  // Nothing on standard output when the run succeeds.
  bool quiet = false;
  // Before success the new file's data and its name are on stable storage.
  bool sync = false;
  // The language of the texts wherever they go; `users` leaves the choice
  // to the console (the user's language on a terminal, Japanese elsewhere).
  enum class Language { users, english, japanese };
  Language language = Language::users;
};

}  // namespace kestrin::run
