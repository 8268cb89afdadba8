// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// --crc=KIND@ADDR[,START-END]: its value read into a request for the image,
// and the wording of what is wrong with one that cannot be read.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "image/crc_placement.h"

namespace kestrin::run {

// What makes a --crc value unusable.
enum class CrcValueProblem {
  no_at,           // no "@" between the kind and the address
  unknown_kind,    // the kind is none of the catalogue's
  bad_address,     // neither "end" nor up to 8 hexadecimal digits
  bad_range,       // not START-END in up to 8 hexadecimal digits (END 100000000 or end too)
  reversed_range,  // START above END
};

// Addresses and range ends are hexadecimal, with or without "0x", as /ROM=
// gives the start address; a range may end at 100000000, the top of the
// 32-bit space, or at "end", the image's highest address.
std::variant<image::CrcRequest, CrcValueProblem> read_crc_value(std::string_view value);

// Why the value cannot be used, and what it should look like.
std::string crc_value_problem_text(CrcValueProblem problem);

// The kinds, comma-separated, as the command line names them.
std::string crc_kind_names();

}  // namespace kestrin::run
