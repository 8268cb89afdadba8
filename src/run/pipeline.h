// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The block pipeline: the input read in blocks of whole records, each block
// encoded and written to the output; on the calling thread, with a writer
// thread, or straight into the output's pages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "image/image.h"
#include "image/random_access.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "run/messages.h"
#include "run/settings.h"
#include "srec/records.h"

namespace kestrin::run {

// Regular files smaller than this are converted on the calling thread; larger
// ones are encoded straight into the mapped output, and where that cannot be
// done, as inputs of unknown size, a second thread writes the output.
inline constexpr std::uint64_t single_thread_limit = std::uint64_t{4} << 20;

// Text per block when even the usual buffers cannot be had: small enough to
// fit where memory is short.
inline constexpr std::size_t fallback_block_text = std::size_t{16} << 10;

// What became of the data: every record written, or the failure as the
// console text that reports it, with the system's reason.
struct Outcome {
  // Nothing once every record is written.
  std::optional<Message> failure;
  // Why reading or writing failed; none for an address past the family's.
  platform::system_error::Code error{};
  // A read failure because the input's size or modification time changed
  // while it was read: records of such an input may mix its old and new
  // bytes.
  bool input_changed = false;

  static Outcome complete() { return {}; }
  static Outcome read_failed(platform::system_error::Code error) {
    return {Message::cannot_read_data, error};
  }
  static Outcome write_failed(platform::system_error::Code error) {
    return {Message::cannot_write_output, error};
  }
  static Outcome address_overflow() { return {Message::start_address_too_large, {}}; }
  static Outcome changed_while_read() {
    return {.failure = Message::cannot_read_data, .input_changed = true};
  }
  // More data records than a count record holds.
  static Outcome count_overflow() {
    return {.failure = Message::cannot_write_output, .too_many_records = true};
  }
  // The output read back differs from what it should hold.
  static Outcome verify_failed() {
    return {.failure = Message::cannot_write_output, .read_back_differs = true};
  }

  bool too_many_records = false;
  bool read_back_differs = false;
  // For a read failure of an image: the number of the input file.
  std::size_t file = 0;
};

// Writes the header, the data records and the termination record. The input
// is read in blocks of whole records; `input_version` is that of a regular
// file before anything was read: a file whose version is not the same once
// every record is written fails as changed_while_read. Only the run's own
// new file (`output_is_own_new_file`), which no other process writes or
// truncates, is written through a mapping; every other output (standard
// output, files written in place) gets a stream of writes, which leaves the
// file offset behind the records as any writer would. Where memory is short
// (no second thread, no large buffers), one thread converts with small
// buffers; only when even those cannot be had does the conversion fail, as a
// write failure with ENOMEM, and before anything is read.
Outcome encode_stream(std::FILE* in, std::FILE* out, const Settings& settings,
                      const srec::HeaderField& header,
                      std::optional<platform::files::FileVersion> input_version,
                      bool output_is_own_new_file);

// Test hook, set only through the preloaded test library: images of any
// size take the writer thread.
bool writer_thread_for_any_size();

// The one input file that an image of one piece is read from, where the
// mapped writer may read it: its descriptor, or -1.
struct ImageInput {
  int descriptor = -1;
};

// Writes the header, the data records of `image` (its pieces read through
// `files`, by file number) and the closing records, the termination record
// for `termination`. An image that is one range of one file goes on the
// paths of a raw input (into the mapped output where it may); any other is
// streamed, on the calling thread for a small one and with a writer thread
// otherwise. A read failure names its file in Outcome::file.
Outcome encode_image(const image::Image& image, std::span<image::RandomAccess* const> files,
                     const ImageInput& single_file, std::FILE* out, const Settings& settings,
                     const srec::HeaderField& header, std::uint32_t termination,
                     bool output_is_own_new_file);

}  // namespace kestrin::run
