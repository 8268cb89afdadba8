// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "image/image.h"
#include "platform/files.h"
#include "platform/test_hooks.h"
#include "run/mapped_encoding.h"
#include "run/overlapped_writer.h"
#include "srec/encoder.h"

namespace kestrin::run {

namespace {

namespace system_error = platform::system_error;

// Where the conversion stands between blocks.
struct Encoding {
  const Settings& settings;
  const srec::HeaderField& header;
  std::uint32_t current_address;
  std::uint64_t bytes_read = 0;  // of the data, padding included
  bool header_written = false;
  // Padding: the fill bytes in front of the input, due once the input is
  // known to hold a byte (kept in `first_byte`), and those behind it.
  std::uint64_t lead_fill = 0;
  std::optional<std::uint8_t> first_byte = std::nullopt;
  bool input_ended = false;
  std::uint64_t input_read = 0;
  std::uint64_t trail_fill = 0;
};

// Reads up to `capacity` bytes of the data, fewer only at its end: the
// input, with the fill bytes of --pad at both ends.
std::optional<std::size_t> read_data(std::FILE* in, Encoding& encoding, std::uint8_t* block,
                                     std::size_t capacity) {
  const srec::RecordFormat& format = encoding.settings.format;
  if (!format.pad) return platform::files::read_input(in, block, capacity);
  if (encoding.lead_fill && encoding.input_read == 0 && !encoding.first_byte) {
    std::uint8_t byte;
    const std::optional<std::size_t> got = platform::files::read_input(in, &byte, 1);
    if (!got) return std::nullopt;
    // An empty input has nothing to pad.
    if (*got == 0) encoding.lead_fill = 0;
    if (*got == 1) encoding.first_byte = byte;
  }
  std::size_t size = 0;
  const auto put_fill = [&](std::uint64_t& fill) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fill, capacity - size));
    std::memset(block + size, format.fill, n);
    size += n;
    fill -= n;
  };
  while (size < capacity) {
    if (encoding.lead_fill) {
      put_fill(encoding.lead_fill);
    } else if (encoding.first_byte) {
      block[size++] = *encoding.first_byte;
      encoding.first_byte.reset();
      encoding.input_read = 1;
    } else if (!encoding.input_ended) {
      const std::optional<std::size_t> got = platform::files::read_input(in, block + size, capacity - size);
      if (!got) return std::nullopt;
      size += *got;
      encoding.input_read += *got;
      if (size < capacity) {
        encoding.input_ended = true;
        const std::uint32_t start = encoding.settings.start_address;
        encoding.trail_fill = srec::padded_size(format, start, encoding.input_read) -
                              (start - srec::padded_start(format, start)) - encoding.input_read;
        if (encoding.input_read == 0) encoding.trail_fill = 0;
      }
    } else if (encoding.trail_fill) {
      put_fill(encoding.trail_fill);
    } else {
      break;
    }
  }
  return size;
}

// Reads the next block of up to `block_bytes` input bytes and puts its records
// into `text`: behind the header record in the first block, and ahead of the
// termination record in the block where the input ends. Nothing while more
// blocks follow; once the input has ended, the complete outcome, with the
// last text still to be written; or the failure.
std::optional<Outcome> encode_block(std::FILE* in, Encoding& encoding, std::uint8_t* block,
                                    std::size_t block_bytes, char* text, std::size_t& text_size) {
  const Settings& settings = encoding.settings;
  text_size = 0;
  if (!encoding.header_written) {
    text_size = srec::write_header_record(text, encoding.header, settings.format);
    encoding.header_written = true;
  }
  // A block ends on a record boundary: with alignment the first is shorter.
  if (settings.format.align) {
    block_bytes -= static_cast<std::size_t>(settings.format.record_length) -
                   srec::first_record_bytes(settings.format, encoding.current_address);
  }
  const std::optional<std::size_t> chunk = read_data(in, encoding, block, block_bytes);
  if (!chunk) return Outcome::read_failed(system_error::last());
  const std::size_t got = *chunk;
  // The 32-bit address cannot show that S3 addresses are used up: count.
  const std::uint32_t data_start = srec::padded_start(settings.format, settings.start_address);
  if (!srec::data_fits_address_space(settings.format, data_start, encoding.bytes_read + got)) {
    return Outcome::address_overflow();
  }
  const srec::DataEncoding encoded = srec::encode_data_records(
      settings.format, encoding.current_address, {block, got}, text + text_size);
  if (encoded.address_overflow) return Outcome::address_overflow();
  text_size += encoded.text_size;
  encoding.bytes_read += got;
  const std::uint64_t records =
      srec::data_record_count(settings.format, data_start, encoding.bytes_read);
  if (settings.format.count && records > srec::max_counted_records) {
    return Outcome::count_overflow();
  }
  if (got < block_bytes) {
    text_size += srec::write_closing_records(text + text_size, settings.format,
                                             settings.start_address, records);
    return Outcome::complete();
  }
  return std::nullopt;
}

// The characters that the records of one block of `block_bytes` take at most,
// with the header and termination records.
std::size_t text_bytes_for(std::size_t block_bytes, int record_length) {
  return srec::max_record_chars + srec::text_capacity(block_bytes, record_length) +
         srec::max_closing_chars;
}

// The raw input's blocks, as the streaming paths take them.
struct RawBlocks {
  std::FILE* in;
  Encoding& encoding;
  int record_length() const { return encoding.settings.format.record_length; }
  std::uint64_t bytes_read() const { return encoding.bytes_read; }
  std::optional<Outcome> next(std::uint8_t* block, std::size_t block_bytes, char* text,
                              std::size_t& text_size) {
    return encode_block(in, encoding, block, block_bytes, text, text_size);
  }
};

// One thread reads, encodes and writes each block in turn, in blocks of
// `block_bytes`. Returns nothing once more than `hand_over_after` bytes were
// read, with everything read so far written: the rest is left to another
// way of encoding. Throws std::bad_alloc when its buffers cannot be had,
// before anything is read.
template <typename Blocks>
std::optional<Outcome> encode_here(Blocks&& blocks, std::FILE* out, std::size_t block_bytes,
                                   std::optional<std::uint64_t> hand_over_after) {
  const int record_length = blocks.record_length();
  // Left uninitialised: every byte is written before it is used.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_bytes]);
  const std::unique_ptr<char[]> text(new char[text_bytes_for(block_bytes, record_length)]);
  for (;;) {
    std::size_t text_size;
    const std::optional<Outcome> ended = blocks.next(block.get(), block_bytes, text.get(), text_size);
    if (ended && ended->failure) return ended;
    if (std::fwrite(text.get(), 1, text_size, out) != text_size) {
      return Outcome::write_failed(system_error::last());
    }
    if (ended) return ended;
    if (hand_over_after && blocks.bytes_read() > *hand_over_after) return std::nullopt;
  }
}

// Any input: a few text buffers take turns, and while the writer thread
// writes some, the next block is read and encoded into another. Throws
// std::bad_alloc or std::system_error when its buffers or its thread cannot
// be had, before anything is read.
template <typename Blocks>
Outcome encode_overlapped(Blocks&& blocks, std::FILE* out) {
  constexpr std::size_t text_buffers = 3;
  const int record_length = blocks.record_length();
  const std::size_t block_bytes = srec::block_size(record_length);
  const std::size_t text_bytes = text_bytes_for(block_bytes, record_length);
  // Left uninitialised: every byte is written before it is used.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_bytes]);
  std::unique_ptr<char[]> texts[text_buffers];
  for (auto& buffer : texts) buffer.reset(new char[text_bytes]);
  OverlappedWriter writer(out, text_buffers - 1);

  // From here data has been read: running short of memory now is a failure.
  try {
    for (int turn_number = 0;; ++turn_number) {
      char* const text = texts[turn_number % text_buffers].get();
      std::size_t text_size;
      const std::optional<Outcome> ended = blocks.next(block.get(), block_bytes, text, text_size);
      if (ended && ended->failure) return *ended;
      if (!writer.write(text, text_size) || (ended && !writer.finish())) {
        return Outcome::write_failed(writer.error());
      }
      if (ended) return *ended;
    }
  } catch (const std::bad_alloc&) {
    return Outcome::write_failed(system_error::out_of_memory());
  }
}

// The mapped conversion's result, where it took the input.
std::optional<Outcome> outcome_of(const MappedResult& mapped) {
  const system_error::Code error{mapped.error};
  switch (mapped.outcome) {
    case MappedOutcome::not_taken:
      return std::nullopt;
    case MappedOutcome::complete:
      return Outcome::complete();
    case MappedOutcome::read_failed:
      return Outcome::read_failed(error);
    case MappedOutcome::address_overflow:
      return Outcome::address_overflow();
    case MappedOutcome::write_failed:
      break;
  }
  return Outcome::write_failed(error);
}

// Whether a regular input is no longer as it was before it was read.
bool changed_since(std::FILE* in, const std::optional<platform::files::FileVersion>& version) {
  return version && platform::files::regular_file_version(in) != version;
}

// The conversion on whichever path suits the files.
Outcome encode_on_some_path(std::FILE* in, std::FILE* out, const Settings& settings,
                            const srec::HeaderField& header,
                            const std::optional<platform::files::FileVersion>& input_version,
                            bool output_is_own_new_file) {
  const int record_length = settings.format.record_length;
  const std::optional<std::uint64_t> known_size =
      input_version ? std::optional<std::uint64_t>(input_version->size) : std::nullopt;
  // A regular input into the run's own new file: straight into its pages.
  if (known_size && output_is_own_new_file) {
    const MappedResult mapped =
        encode_mapped(fileno(in), fileno(out), settings, header, *known_size);
    if (const std::optional<Outcome> outcome = outcome_of(mapped)) return *outcome;
    // Left because the input's size was not what it said: no stream is to
    // read it again.
    if (changed_since(in, input_version)) return Outcome::changed_while_read();
  }
  const std::uint32_t data_start = srec::padded_start(settings.format, settings.start_address);
  Encoding encoding{settings, header, data_start};
  encoding.lead_fill = settings.start_address - data_start;
  try {
    if (known_size && *known_size < single_thread_limit) {
      // Room for one byte more than the size said, so that the first read
      // already meets the end of the input.
      const std::size_t length = static_cast<std::size_t>(record_length);
      const std::size_t block_bytes = static_cast<std::size_t>(
          std::min<std::uint64_t>(srec::block_size(record_length, srec::local_block_text),
                                  (*known_size + length) / length * length));
      if (const auto outcome = encode_here(RawBlocks{in, encoding}, out, block_bytes, *known_size)) {
        return *outcome;
      }
    }
    return encode_overlapped(RawBlocks{in, encoding}, out);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  try {
    return *encode_here(RawBlocks{in, encoding}, out,
                        srec::block_size(record_length, fallback_block_text), std::nullopt);
  } catch (const std::bad_alloc&) {
    return Outcome::write_failed(system_error::out_of_memory());
  }
}

// Where the conversion of an image stands between blocks: the run and the
// address reached in it, the records written.
class ImageBlocks {
 public:
  ImageBlocks(const image::Image& image, std::span<image::RandomAccess* const> files,
              const Settings& settings, const srec::HeaderField& header,
              std::uint32_t termination)
      : image_(image), files_(files), format_(settings.format), header_(header),
        termination_(termination), runs_(image.runs()) {
    // The image holds its padding as pieces of its own.
    format_.pad = 0;
    if (!runs_.empty()) at_ = runs_.front().begin;
  }

  int record_length() const { return format_.record_length; }
  std::uint64_t bytes_read() const { return bytes_read_; }

  // Reads and encodes the records of up to `block_bytes` bytes of data,
  // from as many runs as fit, into `text`: behind the header record in the
  // first block and ahead of the closing records in the last one. Records
  // end where a run ends; every other block ends on a record boundary.
  std::optional<Outcome> next(std::uint8_t* block, std::size_t block_bytes, char* text,
                              std::size_t& text_size) {
    text_size = 0;
    if (!header_written_) {
      text_size = srec::write_header_record(text, header_, format_);
      header_written_ = true;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(format_.record_length);
    // The text the block's records may take, as for one run of block_bytes.
    const std::uint64_t text_room = srec::text_capacity(block_bytes, format_.record_length);
    std::uint64_t text_used = 0;
    std::uint64_t room = block_bytes;
    while (run_ < runs_.size()) {
      const image::Run& run = runs_[run_];
      const std::uint64_t first = srec::first_record_bytes(format_, static_cast<std::uint32_t>(at_));
      std::uint64_t take = run.end - at_;
      if (take > room) {
        // Whole records only, unless the run ends here.
        if (room < first) break;
        take = first + (room - first) / length * length;
      }
      const std::uint64_t chars =
          srec::data_records_chars(format_, static_cast<std::uint32_t>(at_), take);
      if (text_used && text_used + chars > text_room) break;
      const std::size_t size = static_cast<std::size_t>(take);
      if (const auto failure = image::read_bytes(image_, files_, at_, {block, size})) {
        // The file's own error is with the file, which the caller holds.
        Outcome outcome = Outcome::read_failed({});
        outcome.file = failure->file;
        return outcome;
      }
      std::uint32_t address = static_cast<std::uint32_t>(at_);
      const srec::DataEncoding encoded =
          srec::encode_data_records(format_, address, {block, size}, text + text_size);
      if (encoded.address_overflow) return Outcome::address_overflow();
      text_size += encoded.text_size;
      text_used += encoded.text_size;
      records_ += srec::data_record_count(format_, static_cast<std::uint32_t>(at_), take);
      if (format_.count && records_ > srec::max_counted_records) return Outcome::count_overflow();
      bytes_read_ += take;
      room -= take;
      at_ += take;
      if (at_ == run.end && ++run_ < runs_.size()) at_ = runs_[run_].begin;
      if (room == 0) break;
    }
    if (run_ < runs_.size()) return std::nullopt;
    text_size += srec::write_closing_records(text + text_size, format_, termination_, records_);
    return Outcome::complete();
  }

 private:
  const image::Image& image_;
  std::span<image::RandomAccess* const> files_;
  srec::RecordFormat format_;
  const srec::HeaderField& header_;
  const std::uint32_t termination_;
  const std::vector<image::Run> runs_;
  std::size_t run_ = 0;
  std::uint64_t at_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool header_written_ = false;
};

}  // namespace

bool writer_thread_for_any_size() {
  return platform::test_hooks::requested("kestrin_test_writer_thread");
}

Outcome encode_image(const image::Image& image, std::span<image::RandomAccess* const> files,
                     const ImageInput& single_file, std::FILE* out, const Settings& settings,
                     const srec::HeaderField& header, std::uint32_t termination,
                     bool output_is_own_new_file) {
  // One range of one file: straight into the output's pages, as a raw input.
  const bool mapped_output = output_is_own_new_file && !writer_thread_for_any_size();
  if (const std::optional<image::Piece> piece = image.single_file_piece();
      piece && single_file.descriptor >= 0 && mapped_output) {
    const MappedExtent extent{std::get<image::FromFile>(piece->source).offset, piece->length,
                              static_cast<std::uint32_t>(piece->address), termination};
    const MappedResult mapped =
        encode_mapped_extent(single_file.descriptor, fileno(out), settings, header, extent);
    if (const std::optional<Outcome> outcome = outcome_of(mapped)) return *outcome;
  } else if (mapped_output && !image.empty()) {
    // Several pieces: each run's records laid out in turn.
    const MappedResult mapped =
        encode_mapped_image(fileno(out), image, files, settings, header, termination);
    if (std::optional<Outcome> outcome = outcome_of(mapped)) {
      outcome->file = mapped.file;
      return *outcome;
    }
  }
  const int record_length = settings.format.record_length;
  try {
    if (image.size() < single_thread_limit && !writer_thread_for_any_size()) {
      const std::size_t length = static_cast<std::size_t>(record_length);
      const std::size_t block_bytes = static_cast<std::size_t>(
          std::min<std::uint64_t>(srec::block_size(record_length, srec::local_block_text),
                                  (image.size() + length) / length * length));
      return *encode_here(ImageBlocks(image, files, settings, header, termination), out,
                          block_bytes, std::nullopt);
    }
    return encode_overlapped(ImageBlocks(image, files, settings, header, termination), out);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  try {
    return *encode_here(ImageBlocks(image, files, settings, header, termination), out,
                        srec::block_size(record_length, fallback_block_text), std::nullopt);
  } catch (const std::bad_alloc&) {
    return Outcome::write_failed(system_error::out_of_memory());
  }
}

Outcome encode_stream(std::FILE* in, std::FILE* out, const Settings& settings,
                      const srec::HeaderField& header,
                      std::optional<platform::files::FileVersion> input_version,
                      bool output_is_own_new_file) {
  const Outcome outcome =
      encode_on_some_path(in, out, settings, header, input_version, output_is_own_new_file);
  if (!outcome.failure && changed_since(in, input_version)) return Outcome::changed_while_read();
  return outcome;
}

}  // namespace kestrin::run
