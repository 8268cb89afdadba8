#include "run/conversion.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/console.h"
#include "platform/files.h"
#include "run/arguments.h"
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
std::optional<std::size_t> read_chunk(std::FILE* in, std::uint8_t* chunk,
                                      std::size_t capacity) {
  const std::size_t got = std::fread(chunk, 1, capacity, in);
  if (got < capacity && std::ferror(in)) return std::nullopt;
  return got;
}

// Reads the input in blocks of whole records and writes the header, the data
// records and the termination record. A few text buffers take turns: while
// the writer thread writes some, the next block is read and encoded into
// another.
EncodeOutcome encode_stream(std::FILE* in, std::FILE* out,
                            const Settings& settings, const char* output_name) {
  constexpr std::size_t text_buffers = 3;
  const std::size_t block_bytes = srec::block_size(settings.record_length);
  const std::size_t text_bytes =
      srec::header_record_chars +
      srec::text_capacity(block_bytes, settings.record_length) +
      srec::max_record_chars;
  // Left uninitialised: every byte is written before it is used.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_bytes]);
  std::unique_ptr<char[]> texts[text_buffers];
  for (auto& buffer : texts) buffer.reset(new char[text_bytes]);
  OverlappedWriter writer(out, text_buffers - 1);

  char* text = texts[0].get();
  const srec::NameField name_field = srec::pack_name_field(output_name);
  std::size_t text_size =
      srec::write_header_record(text, name_field, settings.twos_complement);
  std::uint32_t current_address = settings.start_address;
  for (int turn = 1;; ++turn) {
    const std::optional<std::size_t> chunk = read_chunk(in, block.get(), block_bytes);
    if (!chunk) return EncodeOutcome::read_failed;
    const std::size_t got = *chunk;
    const srec::DataEncoding encoded = srec::encode_data_records(
        settings, current_address, {block.get(), got}, text + text_size);
    if (encoded.address_overflow) return EncodeOutcome::address_overflow;
    text_size += encoded.text_size;
    const bool input_ended = got < block_bytes;
    if (input_ended) {
      text_size += srec::write_termination_record(text + text_size, settings);
    }
    if (!writer.write(text, text_size)) return EncodeOutcome::write_failed;
    if (input_ended) {
      return writer.finish() ? EncodeOutcome::complete
                             : EncodeOutcome::write_failed;
    }
    text = texts[turn % text_buffers].get();
    text_size = 0;
  }
}

}  // namespace

int run_conversion(int argc, const char* const* argv, const files::NativeName* names) {
  console::prepare_standard_output();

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
  const std::uint64_t known_size =
      files::regular_file_size(input.get()).value_or(0);
  if (!srec::data_fits_address_space(settings, known_size)) {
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
  // Only a regular file is removed when the conversion fails, never a device.
  const bool output_is_regular = files::regular_file_size(output.get()).has_value();

  EncodeOutcome outcome =
      encode_stream(input.get(), output.get(), settings, scanned.output_name);
  if (!output.close() && outcome == EncodeOutcome::complete) {
    outcome = EncodeOutcome::write_failed;
  }
  if (outcome != EncodeOutcome::complete) {
    if (output_is_regular) files::remove(output_file);
    switch (outcome) {
      case EncodeOutcome::read_failed:
        return fail(Message::cannot_read_data);
      case EncodeOutcome::address_overflow:
        return fail(Message::start_address_too_large);
      default:
        return fail(Message::cannot_write_output);
    }
  }
  input.close();
  console::write_text(message_text(Message::conversion_complete));
  return success;
}

}  // namespace kestrin
