// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The conversion settings: filled once by the command-line scanner, read by
// everything after it.
#pragma once

#include <cstdint>

#include "srec/record_format.h"

namespace kestrin::run {

struct Settings {
  // Record family, record length and checksum convention.
  srec::RecordFormat format;
  // On: replace an existing output file without asking.
  bool skip_overwrite_prompt = false;
  // Address of the first input byte.
  std::uint32_t start_address = 0;
};

}  // namespace kestrin::run
