// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// --verify: the written output read back with the decoder of srec/decoder.h
// and compared with the input, before the output takes its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "image/image.h"
#include "image/random_access.h"

#include "run/pipeline.h"
#include "run/settings.h"
#include "srec/records.h"

namespace kestrin::run {

// What the reading back found wrong.
enum class VerifyProblem {
  none,
  line_end,       // a line that does not end as asked (LF or CR LF)
  not_a_record,   // no "S" and type digit, or too short for its fields
  bad_digit,      // no upper-case hexadecimal digit
  bad_count,      // the count does not match the line
  bad_checksum,
  record_type,    // a record of a type that does not belong there
  header,         // the S0 record differs from the header asked for
  address,        // a data record that does not follow the one before
  data,           // data bytes that differ from the input's
  data_missing,   // fewer data bytes than the input holds
  count,          // the count record holds another number
  termination,    // the termination record holds another address
};

// Where the problem was met: the offset of its line in the output.
struct VerifyFinding {
  VerifyProblem problem = VerifyProblem::none;
  std::uint64_t offset = 0;
};

// Reads the output that `output` has written back and compares it with the
// `input_size` bytes of `input` from `input_offset`. The complete outcome,
// or a write failure: the reason of a failed read, or `finding`.
Outcome verify_output(std::FILE* output, std::FILE* input, std::uint64_t input_offset,
                      std::uint64_t input_size, const Settings& settings,
                      const srec::HeaderField& header, VerifyFinding& finding);

// The same for the records of `image`, its pieces read through `files`,
// with the termination record for `termination`: no data where the image
// has none. A failed read of an input names its file in Outcome::file.
Outcome verify_image_output(std::FILE* output, const image::Image& image,
                            std::span<image::RandomAccess* const> files, const Settings& settings,
                            const srec::HeaderField& header, std::uint32_t termination,
                            VerifyFinding& finding);

// Test hook, set only through the preloaded test library
// (platform/test_hooks.h): the output's byte at the offset it names is
// changed before it is read back.
void corrupt_for_test(std::FILE* output);

}  // namespace kestrin::run
