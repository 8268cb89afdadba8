// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// --verify: the written output read back with the decoder of srec/decoder.h
// (of ihex/decoder.h for Intel HEX) and compared with the data it should hold, before the output takes its
// name. The checks are pure functions over the output's text (`OutputText`)
// and the data expected (`ExpectedBytes`); verify_output and
// verify_image_output give them the file written and the inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "image/image.h"
#include "image/random_access.h"

#include "run/pipeline.h"
#include "run/settings.h"
#include "srec/records.h"

namespace kestrin::run {

// What the reading back found wrong.
enum class VerifyProblem {
  none,
  line_end,      // a line that does not end as asked (LF or CR LF)
  not_a_record,  // no "S" and type digit, or too short for its fields
  bad_digit,     // no upper-case hexadecimal digit
  bad_count,     // the count does not match the line
  bad_checksum,
  record_type,   // a record of a type that does not belong there
  header,        // the S0 record differs from the header asked for
  address,       // a data record that does not follow the one before
  data,          // data bytes that differ from the input's
  data_missing,  // fewer data bytes than the input holds
  count,         // the count record holds another number
  termination,   // the termination record holds another address
  // Intel HEX alone:
  record_field,  // an address or count field that does not fit the type
  end_of_file,   // no end-of-file record at the end
};

// Where the problem was met: the offset of its line in the output.
struct VerifyFinding {
  VerifyProblem problem = VerifyProblem::none;
  std::uint64_t offset = 0;
  // Found in Intel HEX records.
  bool intel_hex = false;
  bool operator==(const VerifyFinding&) const = default;
};

// The output's text as the checks read it: all of it in memory (mapped, or
// a test's text), or read from the file a block at a time.
class OutputText {
 public:
  explicit OutputText(std::string_view whole) : whole_(whole), size_(whole.size()) {}
  // `mapped`: the file's `size` bytes mapped, or null to read them;
  // `unmap` gives the mapping up.
  OutputText(std::FILE* file, const char* mapped, std::uint64_t size,
             std::size_t block = std::size_t{1} << 20, std::function<void()> unmap = {})
      : file_(file),
        whole_(mapped ? std::string_view(mapped, static_cast<std::size_t>(size)) : ""),
        mapped_(mapped != nullptr),
        size_(size),
        block_(block),
        unmap_(std::move(unmap)) {}

  std::uint64_t size() const { return size_; }
  // Characters read at a time from the file; the longest line fits many
  // times over.
  std::size_t block() const { return block_; }
  // Reads from the file from now on and gives the mapping up, with the
  // output's size of address space that it holds.
  void stop_using_mapping() {
    if (!file_ || !mapped_) return;
    mapped_ = false;
    whole_ = {};
    if (unmap_) unmap_();
  }

  // Up to `size` characters from `at`, fewer only at the text's end: in
  // the text itself, or read into `buffer`. Throws OutputReadFailure.
  std::string_view read(std::uint64_t at, std::size_t size, std::string& buffer) const;

 private:
  std::FILE* file_ = nullptr;
  std::string_view whole_;
  bool mapped_ = true;
  std::uint64_t size_ = 0;
  std::size_t block_ = std::size_t{1} << 20;
  std::function<void()> unmap_;
};

// A failed read of the output, with its error code.
struct OutputReadFailure {
  int error;
};

// A failed read of an input: its code, and for an image the file's number.
struct InputReadFailure {
  int error;
  std::size_t file = 0;
};

// The data the records should hold, placed one run behind the other: each
// address that holds data has its data offset. One for each range read.
class ExpectedBytes {
 public:
  virtual ~ExpectedBytes() = default;
  // The data offset of a record of `size` bytes at `address`; nothing where
  // no such run of data is.
  virtual std::optional<std::uint64_t> offset_of(std::uint32_t address, std::size_t size) const = 0;
  // The `size` bytes from data offset `offset`; null where they run past
  // the data's end. Throws InputReadFailure.
  virtual const std::uint8_t* get(std::uint64_t offset, std::size_t size) = 0;
};

// The data of a raw input: `input_size` bytes of `input` from
// `input_offset`, with the fill bytes of --pad at both ends.
std::unique_ptr<ExpectedBytes> expected_input(std::FILE* input, std::uint64_t input_offset,
                                              std::uint64_t input_size, const Settings& settings);

// The data of an image, its file pieces read through `files` (which, with
// the image, outlive the object).
std::unique_ptr<ExpectedBytes> expected_image(const image::Image& image,
                                              std::span<image::RandomAccess* const> files);

// What the output should hold besides the header.
struct ExpectedRecords {
  std::uint32_t termination = 0;                              // the termination record's address
  std::uint64_t data_size = 0;                                // data bytes in all
  std::uint64_t records = 0;                                  // data records
  std::function<std::unique_ptr<ExpectedBytes>()> make_data;  // called for each range
};

// The checks, each over the text. The S0 line at the start, as `header`
// asks (none where it is not present); `data_begin` is set behind it.
VerifyFinding check_header(const OutputText& text, const srec::RecordFormat& format,
                           const srec::HeaderField& header, std::uint64_t& data_begin);

// The count record (where `format.count` asks for one) and the termination
// record at the text's end, behind `data_begin`; `data_end` is set where
// they begin.
VerifyFinding check_closing(const OutputText& text, const srec::RecordFormat& format,
                            std::uint32_t termination, std::uint64_t records,
                            std::uint64_t data_begin, std::uint64_t& data_end);

// What the data records of one range hold.
struct RangeResult {
  VerifyFinding finding;
  bool any = false;                // a line starts in the range
  std::uint64_t first_line = 0;    // the offset of its first line
  std::uint64_t first_offset = 0;  // data offset of its first record
  std::uint64_t end_offset = 0;    // data offset behind its last record
  std::uint64_t records = 0;
};

// The data records whose lines start in [begin, end) of the text that ends
// at `data_end`, each following the one before and holding the data
// `expected` gives. A range not `at_line_start` begins with the line behind
// the first line feed at or after begin - 1. Throws OutputReadFailure and
// InputReadFailure.
RangeResult check_range(const OutputText& text, std::uint64_t data_end, std::uint64_t begin,
                        std::uint64_t end, bool at_line_start, const srec::RecordFormat& format,
                        ExpectedBytes& expected);

// The ranges' results in order: each must take up where the one before
// ended, the last end where the data does, and with a count record the
// records be as many as it says.
VerifyFinding join_ranges(std::span<const RangeResult> ranges, const srec::RecordFormat& format,
                          const ExpectedRecords& expected, std::uint64_t data_end);

// Every check of the text, its data records in `ranges` ranges read on as
// many threads; ranges that found no memory for their buffers beside the
// others' (an address-space limit) are read again one at a time, then
// without the mapping. The complete outcome, verify_failed with `finding`, or the
// failed read of the output (write_failed) or of an input (read_failed).
Outcome check_output(OutputText& text, const srec::RecordFormat& format,
                     const srec::HeaderField& header, const ExpectedRecords& expected,
                     unsigned ranges, VerifyFinding& finding);

// Reads the output that `output` has written back and compares it with the
// `input_size` bytes of `input` from `input_offset`: the outcome of
// check_output, or a failure to read the output back.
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

}  // namespace kestrin::run
