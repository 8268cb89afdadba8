#include "run/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "run/arguments.h"
#include "run/mapped_encoding.h"
#include "run/messages.h"
#include "run/overlapped_writer.h"
#include "run/overwrite.h"
#include "srec/encoder.h"
#include "srec/records.h"

namespace kestrin {

namespace {

constexpr int success = 0;
constexpr int failure = 1;

int fail(Message message) {
  console::write_text(message_text(message));
  return failure;
}

void print_usage() {
  for (const ConsoleText& line : usage_lines()) console::write_text(line);
}

// Owns an open stream; closing it explicitly reports whether that worked.
class Stream {
 public:
  explicit Stream(std::FILE* file) : file_(file) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (file_) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  bool close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file == nullptr || std::fclose(file) == 0;
  }

 private:
  std::FILE* file_;
};

enum class EncodeOutcome { complete, read_failed, write_failed, address_overflow };

// Reads up to `capacity` bytes, fewer only at the end of the input. Every
// byte value is data. A read error is no end of the data: it gives nothing.
// A read interrupted by a signal (a pipe or FIFO read under an emulator that
// catches even ignored signals) is no error: it goes on where it stopped.
std::optional<std::size_t> read_chunk(std::FILE* in, std::uint8_t* chunk,
                                      std::size_t capacity) {
  std::size_t got = 0;
  for (;;) {
    errno = 0;
    got += std::fread(chunk + got, 1, capacity - got, in);
    if (got == capacity || !std::ferror(in)) return got;
    if (errno != EINTR) return std::nullopt;
    std::clearerr(in);
  }
}

// Where the conversion stands between blocks.
struct Encoding {
  const Settings& settings;
  const srec::NameField name_field;
  std::uint32_t current_address;
  std::uint64_t bytes_read = 0;
  bool header_written = false;
};

enum class Turn { more, ended, read_failed, address_overflow };

// Reads the next block of up to `block_bytes` input bytes and puts its records
// into `text`: behind the header record in the first block, and ahead of the
// termination record in the block where the input ends.
Turn encode_block(std::FILE* in, Encoding& encoding, std::uint8_t* block,
                  std::size_t block_bytes, char* text, std::size_t& text_size) {
  const Settings& settings = encoding.settings;
  text_size = 0;
  if (!encoding.header_written) {
    text_size = srec::write_header_record(text, encoding.name_field,
                                          settings.twos_complement);
    encoding.header_written = true;
  }
  const std::optional<std::size_t> chunk = read_chunk(in, block, block_bytes);
  if (!chunk) return Turn::read_failed;
  const std::size_t got = *chunk;
  const srec::DataEncoding encoded = srec::encode_data_records(
      settings, encoding.current_address, {block, got}, text + text_size);
  if (encoded.address_overflow) return Turn::address_overflow;
  text_size += encoded.text_size;
  encoding.bytes_read += got;
  if (got < block_bytes) {
    text_size += srec::write_termination_record(text + text_size, settings);
    return Turn::ended;
  }
  return Turn::more;
}

// The characters that the records of one block of `block_bytes` take at most,
// with the header and termination records.
std::size_t text_bytes_for(std::size_t block_bytes, int record_length) {
  return srec::header_record_chars + srec::text_capacity(block_bytes, record_length) +
         srec::max_record_chars;
}

std::optional<EncodeOutcome> outcome_of(Turn turn) {
  switch (turn) {
    case Turn::read_failed: return EncodeOutcome::read_failed;
    case Turn::address_overflow: return EncodeOutcome::address_overflow;
    default: return std::nullopt;
  }
}

// An input of a known, small size: one thread reads, encodes and writes each
// block in turn, with buffers no larger than the input needs. Starting and
// feeding a second thread would cost more than it saves here. Returns nothing
// when the file turns out longer than its size said: the rest is left to
// encode_overlapped.
std::optional<EncodeOutcome> encode_here(std::FILE* in, std::FILE* out,
                                         Encoding& encoding,
                                         std::uint64_t known_size) {
  const int record_length = encoding.settings.record_length;
  const std::size_t length = static_cast<std::size_t>(record_length);
  // Room for one byte more than the size said, so that the first read already
  // meets the end of the input.
  const std::size_t block_bytes = static_cast<std::size_t>(
      std::min<std::uint64_t>(srec::block_size(record_length, srec::local_block_text),
                              (known_size + length) / length * length));
  // Left uninitialised: every byte is written before it is used.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_bytes]);
  const std::unique_ptr<char[]> text(new char[text_bytes_for(block_bytes, record_length)]);
  for (;;) {
    std::size_t text_size;
    const Turn turn =
        encode_block(in, encoding, block.get(), block_bytes, text.get(), text_size);
    if (const auto failed = outcome_of(turn)) return failed;
    if (std::fwrite(text.get(), 1, text_size, out) != text_size) {
      return EncodeOutcome::write_failed;
    }
    if (turn == Turn::ended) return EncodeOutcome::complete;
    if (encoding.bytes_read > known_size) return std::nullopt;
  }
}

// Any input: a few text buffers take turns, and while the writer thread
// writes some, the next block is read and encoded into another.
EncodeOutcome encode_overlapped(std::FILE* in, std::FILE* out, Encoding& encoding) {
  constexpr std::size_t text_buffers = 3;
  const int record_length = encoding.settings.record_length;
  const std::size_t block_bytes = srec::block_size(record_length);
  const std::size_t text_bytes = text_bytes_for(block_bytes, record_length);
  // Left uninitialised: every byte is written before it is used.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_bytes]);
  std::unique_ptr<char[]> texts[text_buffers];
  for (auto& buffer : texts) buffer.reset(new char[text_bytes]);
  OverlappedWriter writer(out, text_buffers - 1);

  for (int turn_number = 0;; ++turn_number) {
    char* const text = texts[turn_number % text_buffers].get();
    std::size_t text_size;
    const Turn turn = encode_block(in, encoding, block.get(), block_bytes, text, text_size);
    if (const auto failed = outcome_of(turn)) return *failed;
    if (!writer.write(text, text_size)) return EncodeOutcome::write_failed;
    if (turn == Turn::ended) {
      return writer.finish() ? EncodeOutcome::complete
                             : EncodeOutcome::write_failed;
    }
  }
}

EncodeOutcome outcome_of(const MappedResult& mapped) {
  switch (mapped.outcome) {
    case MappedOutcome::complete: return EncodeOutcome::complete;
    case MappedOutcome::read_failed: return EncodeOutcome::read_failed;
    case MappedOutcome::address_overflow: return EncodeOutcome::address_overflow;
    default: return EncodeOutcome::write_failed;
  }
}

// Writes the header, the data records and the termination record. The input
// is read in blocks of whole records; `known_size` is the size of a regular
// file, which may still change while it is read.
EncodeOutcome encode_stream(std::FILE* in, std::FILE* out,
                            const Settings& settings, const char* output_name,
                            std::optional<std::uint64_t> known_size) {
  Encoding encoding{settings, srec::pack_name_field(output_name),
                    settings.start_address};
  // A regular input into a new regular file: straight into the output's pages.
  if (known_size) {
    const MappedResult mapped = encode_mapped(fileno(in), fileno(out), settings,
                                              encoding.name_field, *known_size);
    if (mapped.outcome != MappedOutcome::not_taken) return outcome_of(mapped);
  }
  if (known_size && *known_size < single_thread_limit) {
    if (const auto outcome = encode_here(in, out, encoding, *known_size)) {
      return *outcome;
    }
  }
  return encode_overlapped(in, out, encoding);
}

}  // namespace

int run_conversion(int argc, const char* const* argv, const files::NativeName* names) {
  console::prepare_standard_output();
  signals::ignore_file_size_signal();

  const ScannedArguments scanned = scan_arguments(argc, argv);
  for (std::uint32_t address : scanned.start_lines) {
    const std::string line = start_line(address);
    console::write_text(ascii_text(line));
  }
  if (!scanned.usable) {
    print_usage();
    return failure;
  }
  const Settings& settings = scanned.settings;
  const files::NativeName input_file = names[scanned.input_argument];
  const files::NativeName output_file = names[scanned.output_argument];

  Stream input(files::open_for_reading(input_file));
  if (!input || files::is_directory(input.get())) {
    return fail(Message::data_file_not_found);
  }
  std::setvbuf(input.get(), nullptr, _IONBF, 0);

  // Every data byte must fit the record family's address field. A regular
  // file's size is known now; for other inputs only the start address is
  // checked here, and the data record by record.
  const std::optional<std::uint64_t> known_size =
      files::regular_file_size(input.get());
  if (!srec::data_fits_address_space(settings, known_size.value_or(0))) {
    return fail(Message::start_address_too_large);
  }

  if (!settings.skip_overwrite_prompt && !confirm_overwrite(output_file)) {
    return failure;
  }

  // Creating the input's own file would truncate it before it is read.
  if (files::names_open_file(output_file, input.get())) {
    return fail(Message::cannot_create_output);
  }
  Stream output(files::create_for_writing(output_file));
  if (!output) return fail(Message::cannot_create_output);
  std::setvbuf(output.get(), nullptr, _IONBF, 0);
  // Only a regular file is removed when the conversion fails or is
  // interrupted, never a device.
  const bool output_is_regular = files::regular_file_size(output.get()).has_value();
  if (output_is_regular) signals::arm_output_removal(output_file, output.get());

  EncodeOutcome outcome =
      encode_stream(input.get(), output.get(), settings, scanned.output_name, known_size);
  if (!output.close() && outcome == EncodeOutcome::complete) {
    outcome = EncodeOutcome::write_failed;
  }
  if (outcome != EncodeOutcome::complete) {
    if (output_is_regular) files::remove(output_file);
    signals::disarm_output_removal();
    switch (outcome) {
      case EncodeOutcome::read_failed:
        return fail(Message::cannot_read_data);
      case EncodeOutcome::address_overflow:
        return fail(Message::start_address_too_large);
      default:
        return fail(Message::cannot_write_output);
    }
  }
  // Closed and whole: from here an interruption leaves the file in place.
  signals::disarm_output_removal();
  input.close();
  console::write_text(message_text(Message::conversion_complete));
  return success;
}

}  // namespace kestrin
