#include "run/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system_error.h"
#include "run/arguments.h"
#include "run/diagnostics.h"
#include "run/mapped_encoding.h"
#include "run/messages.h"
#include "run/output.h"
#include "run/overlapped_writer.h"
#include "run/overwrite.h"
#include "srec/encoder.h"
#include "srec/records.h"

namespace kestrin::run {

namespace {

constexpr int success = 0;
constexpr int failure = 1;

// The fixed text, then on standard error the line that says what failed.
int fail(Message message, const std::string& detail) {
  platform::console::write_text(message_text(message));
  platform::console::write_error_line(detail);
  return failure;
}

// A failure of the system with the file `name`, for the reason `error`.
int fail(Message message, const char* name, platform::system_error::Code error) {
  return fail(message, diagnostics::file_line(name, platform::system_error::reason(error)));
}

void print_usage() {
  for (const ConsoleText& line : usage_lines()) platform::console::write_text(line);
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
  // Why reading or writing failed.
  platform::system_error::Code error{};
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
    text_size =
        srec::write_header_record(text, encoding.name_field, settings.format.twos_complement);
    encoding.header_written = true;
  }
  const std::optional<std::size_t> chunk = read_chunk(in, block, block_bytes);
  if (!chunk) {
    encoding.error = platform::system_error::last();
    return Turn::read_failed;
  }
  const std::size_t got = *chunk;
  // The 32-bit address cannot show that S3 addresses are used up: count.
  if (!srec::data_fits_address_space(settings.format, settings.start_address,
                                     encoding.bytes_read + got)) {
    return Turn::address_overflow;
  }
  const srec::DataEncoding encoded = srec::encode_data_records(
      settings.format, encoding.current_address, {block, got}, text + text_size);
  if (encoded.address_overflow) return Turn::address_overflow;
  text_size += encoded.text_size;
  encoding.bytes_read += got;
  if (got < block_bytes) {
    text_size +=
        srec::write_termination_record(text + text_size, settings.format, settings.start_address);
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

// Text per block when even the usual buffers cannot be had: small enough to
// fit where memory is short.
constexpr std::size_t fallback_block_text = std::size_t{16} << 10;

// One thread reads, encodes and writes each block in turn, in blocks of
// `block_bytes`. Returns nothing once more than `hand_over_after` bytes were
// read, with everything read so far written: the rest is left to another
// way of encoding. Throws std::bad_alloc when its buffers cannot be had,
// before anything is read.
std::optional<EncodeOutcome> encode_here(std::FILE* in, std::FILE* out,
                                         Encoding& encoding, std::size_t block_bytes,
                                         std::optional<std::uint64_t> hand_over_after) {
  const int record_length = encoding.settings.format.record_length;
  // Left uninitialised: every byte is written before it is used.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_bytes]);
  const std::unique_ptr<char[]> text(new char[text_bytes_for(block_bytes, record_length)]);
  for (;;) {
    std::size_t text_size;
    const Turn turn =
        encode_block(in, encoding, block.get(), block_bytes, text.get(), text_size);
    if (const auto failed = outcome_of(turn)) return failed;
    if (std::fwrite(text.get(), 1, text_size, out) != text_size) {
      encoding.error = platform::system_error::last();
      return EncodeOutcome::write_failed;
    }
    if (turn == Turn::ended) return EncodeOutcome::complete;
    if (hand_over_after && encoding.bytes_read > *hand_over_after) return std::nullopt;
  }
}

// Any input: a few text buffers take turns, and while the writer thread
// writes some, the next block is read and encoded into another. Throws
// std::bad_alloc or std::system_error when its buffers or its thread cannot
// be had, before anything is read.
EncodeOutcome encode_overlapped(std::FILE* in, std::FILE* out, Encoding& encoding) {
  constexpr std::size_t text_buffers = 3;
  const int record_length = encoding.settings.format.record_length;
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
      const Turn turn = encode_block(in, encoding, block.get(), block_bytes, text, text_size);
      if (const auto failed = outcome_of(turn)) return *failed;
      if (!writer.write(text, text_size) || (turn == Turn::ended && !writer.finish())) {
        encoding.error = writer.error();
        return EncodeOutcome::write_failed;
      }
      if (turn == Turn::ended) return EncodeOutcome::complete;
    }
  } catch (const std::bad_alloc&) {
    encoding.error = platform::system_error::out_of_memory();
    return EncodeOutcome::write_failed;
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
// file, which may still change while it is read. Where memory is short (no
// second thread, no large buffers), one thread converts with small buffers;
// only when even those cannot be had does the conversion fail, as a write
// failure with ENOMEM, and before anything is read.
EncodeOutcome encode_stream(std::FILE* in, std::FILE* out, Encoding& encoding,
                            std::optional<std::uint64_t> known_size) {
  const int record_length = encoding.settings.format.record_length;
  // A regular input into a new regular file: straight into the output's pages.
  if (known_size) {
    const MappedResult mapped = encode_mapped(fileno(in), fileno(out), encoding.settings,
                                              encoding.name_field, *known_size);
    if (mapped.outcome != MappedOutcome::not_taken) {
      encoding.error = platform::system_error::Code{mapped.error};
      return outcome_of(mapped);
    }
  }
  try {
    if (known_size && *known_size < single_thread_limit) {
      // Room for one byte more than the size said, so that the first read
      // already meets the end of the input.
      const std::size_t length = static_cast<std::size_t>(record_length);
      const std::size_t block_bytes = static_cast<std::size_t>(
          std::min<std::uint64_t>(srec::block_size(record_length, srec::local_block_text),
                                  (*known_size + length) / length * length));
      if (const auto outcome = encode_here(in, out, encoding, block_bytes, *known_size)) {
        return *outcome;
      }
    }
    return encode_overlapped(in, out, encoding);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  try {
    return *encode_here(in, out, encoding,
                        srec::block_size(record_length, fallback_block_text), std::nullopt);
  } catch (const std::bad_alloc&) {
    encoding.error = platform::system_error::out_of_memory();
    return EncodeOutcome::write_failed;
  }
}

// Options that stand alone and ask for no conversion; true when `argument`
// was one of them and has been answered.
bool answer_request(const char* argument) {
  const std::string_view request = argument;
  if (request == "--help" || request == "-h" || request == "/?") {
    print_usage();
    return true;
  }
  if (request == "--version") {
    platform::console::write_text(ascii_text(version_line()));
    return true;
  }
  return false;
}

// The run itself; run_conversion adds the last resort for memory.
int convert(int argc, const char* const* argv, const platform::files::NativeName* names) {
  platform::console::occupy_closed_standard_streams();
  platform::console::prepare_standard_output();
  platform::signals::ignore_file_size_signal();

  if (argc == 2 && answer_request(argv[1])) return success;

  const ScannedArguments scanned = scan_arguments(argc, argv);
  // Records that go to standard output itself (/dev/stdout, or the file it
  // is redirected to) leave it to them alone: the texts go to standard
  // error, and the file, which the shell has made, is written in place.
  const bool output_is_standard_output =
      scanned.usable && platform::files::names_open_file(names[scanned.output_argument], stdout);
  if (output_is_standard_output) platform::console::send_texts_to_standard_error();
  for (std::uint32_t address : scanned.start_lines) {
    const std::string line = start_line(address);
    platform::console::write_text(ascii_text(line));
  }
  for (const ScanWarning& warning : scanned.warnings) {
    platform::console::write_error_line(diagnostics::warning_line(warning, argv));
  }
  if (!scanned.usable) {
    print_usage();
    platform::console::write_error_line(diagnostics::usage_line(scanned, argc, argv));
    return failure;
  }
  const Settings& settings = scanned.settings;
  const platform::files::NativeName input_file = names[scanned.input_argument];
  const platform::files::NativeName output_file = names[scanned.output_argument];

  Stream input(platform::files::open_for_reading(input_file));
  if (!input) {
    return fail(Message::data_file_not_found, scanned.input_name, platform::system_error::last());
  }
  if (platform::files::is_directory(input.get())) {
    return fail(Message::data_file_not_found, scanned.input_name,
                platform::system_error::is_a_directory());
  }
  std::setvbuf(input.get(), nullptr, _IONBF, 0);

  // Every data byte must fit the record family's address field. A regular
  // file's size is known now; for other inputs only the start address is
  // checked here, and the data record by record.
  const std::optional<std::uint64_t> known_size = platform::files::regular_file_size(input.get());
  if (!srec::data_fits_address_space(settings.format, settings.start_address,
                                     known_size.value_or(0))) {
    return fail(Message::start_address_too_large,
                diagnostics::address_line(scanned.input_name, settings));
  }

  // Creating the input's own file would truncate it before it is read, and
  // a directory cannot be created: no question is asked whose yes must fail.
  if (platform::files::names_open_file(output_file, input.get())) {
    return fail(Message::cannot_create_output,
                diagnostics::same_file_line(scanned.output_name, scanned.input_name));
  }
  if (platform::files::names_directory(output_file)) {
    return fail(Message::cannot_create_output, scanned.output_name,
                platform::system_error::is_a_directory());
  }

  if (!output_is_standard_output && !settings.skip_overwrite_prompt &&
      !confirm_overwrite(output_file, input.get())) {
    return failure;
  }

  Output output;
  const Output::Result opened = output_is_standard_output
                                    ? output.open_standard_output()
                                    : output.open(output_file);
  if (opened != Output::Result::ready) {
    return fail(Message::cannot_create_output, scanned.output_name,
                platform::system_error::Code{output.error()});
  }

  Encoding encoding{settings, srec::pack_name_field(scanned.output_name),
                    settings.start_address};
  const EncodeOutcome outcome = encode_stream(input.get(), output.stream(), encoding, known_size);
  switch (outcome) {
    case EncodeOutcome::complete:
      if (output.commit()) break;
      return fail(Message::cannot_write_output, scanned.output_name,
                  platform::system_error::Code{output.error()});
    case EncodeOutcome::read_failed:
      return fail(Message::cannot_read_data, scanned.input_name, encoding.error);
    case EncodeOutcome::address_overflow:
      return fail(Message::start_address_too_large,
                  diagnostics::address_line(scanned.input_name, settings));
    case EncodeOutcome::write_failed:
      return fail(Message::cannot_write_output, scanned.output_name, encoding.error);
  }
  input.close();
  platform::console::write_text(message_text(Message::conversion_complete));
  return success;
}

}  // namespace

int run_conversion(int argc, const char* const* argv, const platform::files::NativeName* names) {
  // Memory so short that not even the smallest buffers could be had: the
  // output, if it was begun, is dropped as by any failure.
  try {
    return convert(argc, argv, names);
  } catch (const std::exception&) {
    return fail(Message::cannot_write_output,
                diagnostics::reason_line(
                    platform::system_error::reason(platform::system_error::out_of_memory())));
  }
}

}  // namespace kestrin::run
