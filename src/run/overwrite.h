// The question before an existing output file is replaced.
#pragma once

namespace kestrin {

// Returns true when the run may replace `output_name`: nothing exists under
// that name, or the user answered Y or y. Otherwise prints the abort text
// and returns false.
bool confirm_overwrite(const char* output_name);

}  // namespace kestrin
