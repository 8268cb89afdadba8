// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The question before an existing output file is replaced.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/native_name.h"

namespace kestrin::run {

// Returns true when the run may replace `output_file`: nothing exists under
// that name, or the user answered Y or y. Otherwise prints the abort text
// and returns false. The answer is never read from `input`, the open input.
// Where the run stops, a line on standard error says why, for logs that
// cannot show the texts; `output_name` as typed.
bool confirm_overwrite(platform::files::NativeName output_file, std::FILE* input,
                       std::string_view output_name);

}  // namespace kestrin::run
