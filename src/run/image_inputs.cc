// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/image_inputs.h"

#include "platform/read_back.h"
#include "srec/records.h"

namespace kestrin::run {

// Gives the run its input bytes at any offset, builds the image from the extents of those inputs,
// and measures the output before it is written. An InputFile keeps the version it was given at
// opening, against which size() and changed() answer. The image from build_image is then checked
// by piece and measured by run.
InputFile::InputFile(std::FILE* stream, platform::files::FileVersion version)
    : stream_(stream), version_(version) {}

InputFile::~InputFile() { std::fclose(stream_); }

// Only a full read succeeds: one that stops short returns false and leaves error_ alone, so
// error() stays 0 unless an earlier read failed.
bool InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  int error = 0;
  const std::optional<std::size_t> got =
      platform::read_back::read_at(stream_, into.data(), into.size(), offset, error);
  if (!got) {
    error_.store(error);
    return false;
  }
  // The file ended first: it changed since it was opened.
  if (*got != into.size()) return false;
  return true;
}

bool InputFile::changed() const {
  return platform::files::regular_file_version(stream_) != version_;
}

std::variant<image::Image, image::Overlap> build_image(std::span<const image::Extent> extents,
                                                       const Settings& settings) {
  auto placed = image::place_extents(extents);
  if (std::holds_alternative<image::Overlap>(placed)) return placed;
  image::Image built = std::move(std::get<image::Image>(placed));
  const srec::RecordFormat& format = settings.format;
  // The crop comes last, so it also cuts bytes that padding and the fill ranges added.
  built = image::pad(std::move(built), format.pad, format.fill);
  for (const Settings::AddressRange& range : settings.fill_ranges) {
    built = image::fill_range(std::move(built), range.begin, range.end, format.fill);
  }
  // Here the CRCs will take their places, over fill bytes or gaps.
  if (settings.crop) built = image::crop(std::move(built), settings.crop->begin, settings.crop->end);
  return built;
}

std::optional<std::uint64_t> first_address_beyond(const image::Image& image,
                                                  std::uint64_t highest) {
  for (const image::Piece& piece : image.pieces) {
    // end() is exclusive. With `highest` 0xFFFF, a piece over [0xFFF0, 0x10010) gives 0x10000, and
    // one starting at 0x20000 gives 0x20000.
    if (piece.end() - 1 > highest) return std::max(piece.address, highest + 1);
  }
  return std::nullopt;
}

std::uint64_t image_record_count(const image::Image& image, const srec::RecordFormat& format) {
  std::uint64_t records = 0;
  for (const image::Run& run : image.runs()) {
    // Runs are counted separately, since each starts a record of its own. The cast keeps the low
    // 32 bits, so addresses must fit them.
    records += srec::data_record_count(format, static_cast<std::uint32_t>(run.begin),
                                       run.end - run.begin);
  }
  return records;
}

std::uint64_t image_text_size(const image::Image& image, const srec::RecordFormat& format,
                              const srec::HeaderField& header) {
  std::uint64_t size = srec::header_chars(header, format);
  for (const image::Run& run : image.runs()) {
    size += srec::data_records_chars(format, static_cast<std::uint32_t>(run.begin),
                                     run.end - run.begin);
  }
  // The closing records are sized from the data record count, hence the second walk over the runs.
  return size + srec::closing_chars(format, image_record_count(image, format));
}

}  // namespace kestrin::run
