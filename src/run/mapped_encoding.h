// Converting a regular input of known size into a new, empty regular output
// file by writing the records straight into the output's pages: the output's
// size follows from the input's, so the file is reserved at its full size,
// and several threads each encode their own ranges of records into windows
// of the mapped file. Any input or output the system will not map this way
// is left untouched, for the streaming path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/settings.h"
#include "srec/records.h"

namespace kestrin {

enum class MappedOutcome {
  complete,
  read_failed,
  write_failed,      // `error` holds the errno value
  address_overflow,
  // Nothing done: the output is empty and the input unread, so the streaming
  // path converts as if this had not been tried. Also when the input turned
  // out shorter or longer than its size said.
  not_taken,
};

struct MappedResult {
  MappedOutcome outcome;
  int error = 0;
};

// How the work is cut up; the defaults suit the run, tests use small windows
// to reach the edges between them with small inputs.
struct MappedLayout {
  // Output characters per window, rounded up to whole pages. The page cache
  // holds a large file in folios of up to 2 MiB; a window smaller than one
  // makes the file system redo the whole folio on every page first written,
  // which costs ten times the encoding.
  std::size_t window_text = std::size_t{2} << 20;
  // Threads at most, the calling one included; 0: one per usable core, up to
  // max_threads.
  unsigned threads = 0;
};

// Each thread holds one window mapped, which counts towards the resident
// memory: two keep the whole run under 8 MiB.
inline constexpr unsigned max_mapped_threads = 2;

// Test hook: when the environment holds KESTRIN_TEST_STREAMED_OUTPUT (set
// only by the tests, which compare both paths byte for byte), every run takes
// the streaming path.
bool mapped_output_disabled();

// Writes the header, the data records of `input_size` bytes read from
// `input` (from its current offset) and the termination record into
// `output`, which must be a fresh, empty regular file. Failures leave the
// output in whatever state, for the caller to remove as after any failure.
MappedResult encode_mapped(int input, int output, const Settings& settings,
                           const srec::NameField& name_field, std::uint64_t input_size,
                           const MappedLayout& layout = {});

}  // namespace kestrin
