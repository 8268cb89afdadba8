// The question before an existing output file is replaced.
#pragma once

#include "platform/files.h"

namespace kestrin {

// Returns true when the run may replace `output_file`: nothing exists under
// that name, or the user answered Y or y. Otherwise prints the abort text
// and returns false.
bool confirm_overwrite(files::NativeName output_file);

}  // namespace kestrin
