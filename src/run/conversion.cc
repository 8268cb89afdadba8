#include "run/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system_error.h"
#include "run/arguments.h"
#include "run/diagnostics.h"
#include "run/messages.h"
#include "run/overlapped_writer.h"
#include "run/overwrite.h"
#include "srec/encoder.h"
#include "srec/records.h"

namespace kestrin {

namespace {

constexpr int success = 0;
constexpr int failure = 1;

// The fixed text, then on standard error the line that says what failed.
int fail(Message message, const std::string& detail) {
  console::write_text(message_text(message));
  console::write_error_line(detail);
  return failure;
}

// A failure of the system with the file `name`, for the reason `error`.
int fail(Message message, const char* name, system_error::Code error) {
  return fail(message, diagnostics::file_line(name, system_error::reason(error)));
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
  // Why reading or writing failed.
  system_error::Code error{};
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
  if (!chunk) {
    encoding.error = system_error::last();
    return Turn::read_failed;
  }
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
      encoding.error = system_error::last();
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
    if (!writer.write(text, text_size) || (turn == Turn::ended && !writer.finish())) {
      encoding.error = writer.error();
      return EncodeOutcome::write_failed;
    }
    if (turn == Turn::ended) return EncodeOutcome::complete;
  }
}

// Writes the header, the data records and the termination record. The input
// is read in blocks of whole records; `known_size` is the size of a regular
// file, which may still change while it is read. A failure leaves its
// reason in `error`.
EncodeOutcome encode_stream(std::FILE* in, std::FILE* out,
                            const Settings& settings, const char* output_name,
                            std::optional<std::uint64_t> known_size,
                            system_error::Code& error) {
  Encoding encoding{settings, srec::pack_name_field(output_name),
                    settings.start_address};
  if (known_size && *known_size < single_thread_limit) {
    if (const auto outcome = encode_here(in, out, encoding, *known_size)) {
      error = encoding.error;
      return *outcome;
    }
  }
  const EncodeOutcome outcome = encode_overlapped(in, out, encoding);
  error = encoding.error;
  return outcome;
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
    console::write_text(ascii_text(version_line()));
    return true;
  }
  return false;
}

}  // namespace

int run_conversion(int argc, const char* const* argv, const files::NativeName* names) {
  console::occupy_closed_standard_streams();
  console::prepare_standard_output();
  signals::ignore_file_size_signal();

  if (argc == 2 && answer_request(argv[1])) return success;

  const ScannedArguments scanned = scan_arguments(argc, argv);
  // Records that go to standard output itself (/dev/stdout, or the file it
  // is redirected to) leave it to them alone: the texts go to standard
  // error, and the file, which the shell has made, is written in place.
  const bool output_is_standard_output =
      scanned.usable && files::names_open_file(names[scanned.output_argument], stdout);
  if (output_is_standard_output) console::send_texts_to_standard_error();
  for (std::uint32_t address : scanned.start_lines) {
    const std::string line = start_line(address);
    console::write_text(ascii_text(line));
  }
  for (const ScanWarning& warning : scanned.warnings) {
    console::write_error_line(diagnostics::warning_line(warning, argv));
  }
  if (!scanned.usable) {
    print_usage();
    console::write_error_line(diagnostics::usage_line(scanned, argc, argv));
    return failure;
  }
  const Settings& settings = scanned.settings;
  const files::NativeName input_file = names[scanned.input_argument];
  const files::NativeName output_file = names[scanned.output_argument];

  Stream input(files::open_for_reading(input_file));
  if (!input) {
    return fail(Message::data_file_not_found, scanned.input_name, system_error::last());
  }
  if (files::is_directory(input.get())) {
    return fail(Message::data_file_not_found, scanned.input_name,
                system_error::is_a_directory());
  }
  std::setvbuf(input.get(), nullptr, _IONBF, 0);

  // Every data byte must fit the record family's address field. A regular
  // file's size is known now; for other inputs only the start address is
  // checked here, and the data record by record.
  const std::optional<std::uint64_t> known_size =
      files::regular_file_size(input.get());
  if (!srec::data_fits_address_space(settings, known_size.value_or(0))) {
    return fail(Message::start_address_too_large,
                diagnostics::address_line(scanned.input_name, settings));
  }

  // Creating the input's own file would truncate it before it is read, and
  // a directory cannot be created: no question is asked whose yes must fail.
  if (files::names_open_file(output_file, input.get())) {
    return fail(Message::cannot_create_output,
                diagnostics::same_file_line(scanned.output_name, scanned.input_name));
  }
  if (files::names_directory(output_file)) {
    return fail(Message::cannot_create_output, scanned.output_name,
                system_error::is_a_directory());
  }

  if (!output_is_standard_output && !settings.skip_overwrite_prompt &&
      !confirm_overwrite(output_file, input.get())) {
    return failure;
  }

  Stream output(output_is_standard_output ? files::open_standard_output()
                                          : files::create_for_writing(output_file));
  if (!output) {
    return fail(Message::cannot_create_output, scanned.output_name, system_error::last());
  }
  std::setvbuf(output.get(), nullptr, _IONBF, 0);
  // Only a regular file that the run made is removed when the conversion
  // fails or is interrupted, never a device, nor what standard output was
  // given by the shell.
  const bool output_is_regular = !output_is_standard_output &&
                                 files::regular_file_size(output.get()).has_value();
  if (output_is_regular) signals::arm_output_removal(output_file, output.get());

  system_error::Code error;
  EncodeOutcome outcome = encode_stream(input.get(), output.get(), settings,
                                        scanned.output_name, known_size, error);
  if (!output.close() && outcome == EncodeOutcome::complete) {
    error = system_error::last();
    outcome = EncodeOutcome::write_failed;
  }
  if (outcome != EncodeOutcome::complete) {
    if (output_is_regular) files::remove(output_file);
    signals::disarm_output_removal();
    switch (outcome) {
      case EncodeOutcome::read_failed:
        return fail(Message::cannot_read_data, scanned.input_name, error);
      case EncodeOutcome::address_overflow:
        return fail(Message::start_address_too_large,
                    diagnostics::address_line(scanned.input_name, settings));
      default:
        return fail(Message::cannot_write_output, scanned.output_name, error);
    }
  }
  // Closed and whole: from here an interruption leaves the file in place.
  signals::disarm_output_removal();
  input.close();
  console::write_text(message_text(Message::conversion_complete));
  return success;
}

}  // namespace kestrin
