// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Converting a regular input of known size into a new, empty regular output
// file by writing the records straight into the output's pages: the output's
// size follows from the input's, so the file is reserved at its full size,
// and several threads each encode their own ranges of records into windows
// of the mapped file. Any input or output the system will not map this way
// is left untouched, for the streaming path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/image.h"
#include "image/random_access.h"
#include "run/settings.h"
#include "srec/records.h"

namespace kestrin::run {

enum class MappedOutcome {
  complete,
  read_failed,
  write_failed,      // `error` holds the errno value
  address_overflow,
  // Nothing done: the output is empty and the input unread, so the streaming
  // path converts as if this had not been tried. Also when the input turned
  // out shorter or longer than its size said (it changed while it was read).
  not_taken,
};

struct MappedResult {
  MappedOutcome outcome;
  int error = 0;
  std::size_t file = 0;  // of an image, whose read failed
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
  // max_mapped_threads.
  unsigned threads = 0;
  // Smaller inputs are left to the streaming path, which converts them on
  // the calling thread: there, faulting in the mapped pages costs three times
  // the system time of writing the same text.
  std::uint64_t smallest_input = std::uint64_t{4} << 20;
};

// Each encoding thread holds one window mapped, which counts towards the
// resident memory: two keep the whole run under 8 MiB. Threads beyond them
// read the output ahead (Job::read_ahead); more than four measured no
// faster.
inline constexpr unsigned encoding_threads = 2;
inline constexpr unsigned max_mapped_threads = 4;

// Test hooks, set only through the preloaded test library by the tests,
// which compare both paths byte for byte: every run takes the streaming path,
// or inputs of any size take the mapped one.
bool mapped_output_disabled();
bool mapped_output_for_any_size();

// Writes the header, the data records of `input_size` bytes read from
// `input` (from its current offset) and the termination record into
// `output`, which must be a fresh, empty regular file. Failures leave the
// output in whatever state, for the caller to remove as after any failure.
MappedResult encode_mapped(int input, int output, const Settings& settings,
                           const srec::HeaderField& header, std::uint64_t input_size,
                           const MappedLayout& layout = {});

// One range of a file that is the whole data: its records, then a
// termination record of its own address.
struct MappedExtent {
  std::uint64_t offset;   // in the input file
  std::uint64_t length;
  std::uint32_t address;  // of its first byte
  std::uint32_t termination;
};

// The same for the data of `extent` (the one piece of an image), which
// need not end the file. The padding of `settings` is not applied: an
// image holds its padding as pieces of its own.
MappedResult encode_mapped_extent(int input, int output, const Settings& settings,
                                  const srec::HeaderField& header, const MappedExtent& extent,
                                  const MappedLayout& layout = {});

// The same for an image of any pieces: the records of each run laid out as
// a raw input's, one run behind the other; the pieces read through `files`
// (by file number), the termination record for `termination`.
MappedResult encode_mapped_image(int output, const image::Image& image,
                                 std::span<image::RandomAccess* const> files,
                                 const Settings& settings, const srec::HeaderField& header,
                                 std::uint32_t termination, const MappedLayout& layout = {});

}  // namespace kestrin::run
