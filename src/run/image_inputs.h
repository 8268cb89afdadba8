// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The image of a run: its input files, open and read at any offset through
// the platform, and the image built from them and the command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "image/image.h"
#include "image/random_access.h"
#include "platform/files.h"
#include "run/settings.h"
#include "srec/records.h"

namespace kestrin::run {

// An open input file, read at any offset. Owns its stream.
class InputFile final : public image::RandomAccess {
 public:
  // `stream` is open on a regular file of the version given.
  InputFile(std::FILE* stream, platform::files::FileVersion version);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  std::uint64_t size() const override { return version_.size; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> into) override;

  std::FILE* stream() const { return stream_; }
  // The system's code of the last failed read, 0 where the file ended first.
  int error() const { return error_.load(); }
  // Whether the file is not as it was when it was opened.
  bool changed() const;

 private:
  std::FILE* stream_;
  platform::files::FileVersion version_;
  // Set by whichever thread's read failed (--verify reads on several).
  std::atomic<int> error_{0};
};

// The image: the extents placed, then --pad, the fill ranges and the crop
// of `settings`; or the lowest address two inputs share.
std::variant<image::Image, image::Overlap> build_image(std::span<const image::Extent> extents,
                                                       const Settings& settings);

// The first address of the image past `highest`, if any.
std::optional<std::uint64_t> first_address_beyond(const image::Image& image,
                                                  std::uint64_t highest);

// Data records that the image takes.
std::uint64_t image_record_count(const image::Image& image, const srec::RecordFormat& format);

// Characters of the whole output for the image: header, data and closing
// records. One layout for every path.
std::uint64_t image_text_size(const image::Image& image, const srec::RecordFormat& format,
                              const srec::HeaderField& header);

}  // namespace kestrin::run
