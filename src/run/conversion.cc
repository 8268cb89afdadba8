// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/conversion.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/elf.h"
#include "image/image.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/read_back.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "platform/system_error.h"
#include "run/arguments.h"
#include "run/crc_insertion.h"
#include "run/diagnostics.h"
#include "run/image_inputs.h"
#include "run/messages.h"
#include "run/output.h"
#include "run/overwrite.h"
#include "run/pipeline.h"
#include "run/verification.h"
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

// A failed conversion: its text, then what failed. A read names the input,
// a write the output, each with the system's reason (or that the input
// changed while it was read); an address past the record family's gives the
// range the input would need.
int fail(const ScannedArguments& scanned, const Outcome& outcome) {
  const Message message = *outcome.failure;
  if (outcome.too_many_records) return fail(message, diagnostics::count_line(scanned.input_name));
  switch (message) {
    case Message::start_address_too_large:
      return fail(message, diagnostics::address_line(scanned.input_name, scanned.settings));
    case Message::cannot_read_data:
      if (outcome.input_changed) {
        return fail(message, diagnostics::changed_input_line(scanned.input_name));
      }
      return fail(message, scanned.input_name, outcome.error);
    default:
      return fail(message, scanned.output_name, outcome.error);
  }
}

void print_usage() {
  for (const ConsoleText& line : usage_lines()) platform::console::write_text(line);
}

// The S0 record the settings ask for.
srec::HeaderField header_for(const ScannedArguments& scanned) {
  switch (scanned.settings.header) {
    case Settings::Header::text:
      return srec::HeaderField::of_text(scanned.settings.header_text);
    case Settings::Header::none:
      return {};
    case Settings::Header::name_field:
      break;
  }
  return srec::pack_name_field(scanned.output_name);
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
  std::FILE* release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
  }
  bool close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file == nullptr || std::fclose(file) == 0;
  }

 private:
  std::FILE* file_;
};

// The size of the records of `input_size` data bytes from the start
// address: the layout of the image they make.
std::uint64_t records_size(const Settings& settings, const srec::HeaderField& header,
                           std::uint64_t input_size) {
  image::Image raw;
  if (input_size) raw.pieces.push_back({settings.start_address, input_size, image::FromFile{0, 0}});
  raw = image::pad(std::move(raw), settings.format.pad, settings.format.fill);
  return image_text_size(raw, settings, header);
}

// Options that stand alone and ask for no conversion, a --lang beside them
// allowed; true when the command line was one of them and has been answered.
bool answer_request(int argc, const char* const* argv) {
  std::string_view request;
  int requests = 0;
  for (int i = 1; i < argc; ++i) {
    if (is_language_option(argv[i])) continue;
    request = argv[i];
    ++requests;
  }
  if (requests != 1) return false;
  if (request == "--help" || request == "-h" || request == "/?") {
    print_usage();
    for (const LongOptionLine& line : long_option_lines()) platform::console::write_text(line.text);
    return true;
  }
  if (request == "--version") {
    platform::console::write_text(ascii_text(version_line()));
    return true;
  }
  return false;
}

// What the scan has to say: the Start lines and the warnings, then for a
// command line that cannot be used the usage and why. Returns whether the
// conversion goes on.
bool report_scan(const ScannedArguments& scanned, int argc, const char* const* argv) {
  for (std::uint32_t address : scanned.settings.quiet ? std::vector<std::uint32_t>{}
                                                       : scanned.start_lines) {
    const std::string line = start_line(address);
    platform::console::write_text(ascii_text(line));
  }
  for (const ScanWarning& warning : scanned.warnings) {
    platform::console::write_error_line(diagnostics::warning_line(warning, argv));
  }
  if (!scanned.usable) {
    print_usage();
    platform::console::write_error_line(
        scanned.option_error ? diagnostics::option_error_line(*scanned.option_error, argv)
                             : diagnostics::usage_line(scanned, argc, argv));
    return false;
  }
  if (scanned.settings.strict && !scanned.warnings.empty()) {
    platform::console::write_error_line(diagnostics::strict_line());
    return false;
  }
  return true;
}

// Where the output goes, as the command line names it.
struct Destination {
  platform::files::NativeName file;
  // Standard output itself (see convert).
  bool is_standard_output;
};

// What the run knows of the open input before it reads it.
struct InputFacts {
  std::optional<platform::files::FileVersion> version;  // of a regular file
  std::optional<std::uint64_t> size;                    // of a regular file
  std::optional<std::uint64_t> offset;  // where reading starts, where that can be told
};

InputFacts facts_of(std::FILE* input) {
  InputFacts facts;
  facts.version = platform::files::regular_file_version(input);
  if (facts.version) facts.size = facts.version->size;
  facts.offset = platform::read_back::position(input);
  return facts;
}

// What must hold before a byte is read: every data byte fits the record
// family's address field, the records their count, and --verify can read
// the input again and the output back. A regular file's size is known now;
// for other inputs only the start address is checked here, and the data
// record by record. The failure's status, or nothing.
std::optional<int> refuse_input(const ScannedArguments& scanned, const InputFacts& input,
                                const Destination& destination) {
  const Settings& settings = scanned.settings;
  const std::uint32_t data_start = srec::padded_start(settings.format, settings.start_address);
  const std::uint64_t data_size =
      srec::padded_size(settings.format, settings.start_address, input.size.value_or(0));
  if (!srec::data_fits_address_space(settings.format, data_start, data_size)) {
    return fail(scanned, Outcome::address_overflow());
  }
  if (settings.format.count && input.size &&
      srec::data_record_count(settings.format, data_start, data_size) >
          srec::max_counted_records) {
    return fail(scanned, Outcome::count_overflow());
  }
  if (settings.verify) {
    if (!input.size || !input.offset) {
      return fail(Message::cannot_read_data, diagnostics::verify_input_line(scanned.input_name));
    }
    if (destination.is_standard_output ? !platform::read_back::is_regular_file(stdout)
                                       : platform::read_back::names_special_file(destination.file)) {
      return fail(Message::cannot_create_output,
                  diagnostics::verify_refused_line(scanned.output_name));
    }
  }
  return std::nullopt;
}

// Creating the input's own file would truncate it before it is read, and a
// directory cannot be created: no question is asked whose yes must fail.
// Then the overwrite question, where it is due. The failure's status, or
// nothing.
std::optional<int> refuse_destination(const ScannedArguments& scanned, std::FILE* input,
                                      const Destination& destination) {
  if (platform::files::names_open_file(destination.file, input)) {
    return fail(Message::cannot_create_output,
                diagnostics::same_file_line(scanned.output_name, scanned.input_name));
  }
  if (platform::files::names_directory(destination.file)) {
    return fail(Message::cannot_create_output, scanned.output_name,
                platform::system_error::is_a_directory());
  }
  if (!destination.is_standard_output && !scanned.settings.skip_overwrite_prompt &&
      !confirm_overwrite(destination.file, input, scanned.output_name)) {
    return failure;
  }
  return std::nullopt;
}

// Opens the output; a warning where an existing file is written in place as
// the records come. The failure's status, or nothing.
std::optional<int> open_output(const ScannedArguments& scanned, const InputFacts& input,
                               const Destination& destination, Output& output,
                               std::optional<std::uint64_t> expected_records = std::nullopt) {
  if (input.size && !expected_records) {
    expected_records = records_size(scanned.settings, header_for(scanned), *input.size);
  }
  const Output::Result opened = destination.is_standard_output
                                    ? output.open_standard_output()
                                    : output.open(destination.file, expected_records);
  if (opened != Output::Result::ready) {
    return fail(Message::cannot_create_output, scanned.output_name, output.error());
  }
  if (const platform::system_error::Code error = output.unstaged_error()) {
    platform::console::write_error_line(diagnostics::unstaged_warning_line(
        scanned.output_name, platform::system_error::reason(error)));
  }
  return std::nullopt;
}

int commit_records(const ScannedArguments& scanned, Output& output, Outcome outcome);

// Writes the records, reads them back where --verify asks, and puts the
// output in place. Returns the run's status.
int write_records(const ScannedArguments& scanned, std::FILE* input, const InputFacts& facts,
                  Output& output) {
  const Settings& settings = scanned.settings;
  const srec::HeaderField header = header_for(scanned);
  Outcome outcome = encode_stream(input, output.stream(), settings, header, facts.version,
                                  output.writes_own_file());
  // The records could not wait where they wait: not the output's failure.
  if (outcome.failure == Message::cannot_write_output && !outcome.too_many_records &&
      !output.staging_directory().empty()) {
    return fail(*outcome.failure,
                diagnostics::staging_line(output.staging_directory(), scanned.output_name,
                                          platform::system_error::reason(outcome.error)));
  }
  if (!outcome.failure && settings.verify) {
    // A file that tells no size in advance (those of /proc): as much as was
    // read from it.
    std::uint64_t input_size = *facts.size;
    if (input_size == 0) {
      if (const std::optional<std::uint64_t> at = platform::read_back::position(input)) {
        input_size = *at - *facts.offset;
      }
    }
    VerifyFinding finding;
    outcome = verify_output(output.stream(), input, *facts.offset, input_size, settings, header,
                            finding);
    if (outcome.read_back_differs) {
      return fail(*outcome.failure, diagnostics::verify_line(scanned.output_name, finding));
    }
    // Not even one range at a time found memory to be read back with: the
    // process's shortage, not the output's.
    if (outcome.failure == Message::cannot_write_output &&
        outcome.error.value == platform::system_error::out_of_memory().value) {
      return fail(*outcome.failure,
                  diagnostics::reason_line(platform::system_error::reason(outcome.error)));
    }
  }
  return commit_records(scanned, output, outcome);
}

// Puts the output in place after the records' outcome; the run's status.
int commit_records(const ScannedArguments& scanned, Output& output, Outcome outcome) {
  if (!outcome.failure && !output.commit()) {
    const platform::system_error::Code error = output.error();
    if (output.name_unsynced()) {
      return fail(Message::cannot_write_output,
                  diagnostics::unsynced_name_line(scanned.output_name,
                                                  platform::system_error::reason(error)));
    }
    if (output.destination_cut()) {
      return fail(Message::cannot_write_output,
                  diagnostics::cut_file_line(scanned.output_name,
                                             platform::system_error::reason(error)));
    }
    outcome = Outcome::write_failed(error);
  }
  if (outcome.failure) return fail(scanned, outcome);
  return success;
}


// A raw input that begins as an ELF file is converted as its bytes, after a
// warning that names the option which converts its data; false where
// --strict ends the run there.
bool accept_raw_input(const ScannedArguments& scanned, std::string_view name, std::FILE* input,
                      std::uint64_t offset, std::string_view option) {
  // Some systems move a file's position with a read at an offset: the
  // stream goes back to where its reading starts, which a long must hold.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return true;
  std::uint8_t first[4];
  int error = 0;
  const std::optional<std::size_t> got =
      platform::read_back::read_at(input, first, sizeof first, offset, error);
  std::fseek(input, static_cast<long>(offset), SEEK_SET);
  if (!got || !image::has_elf_magic({first, *got})) return true;
  platform::console::write_error_line(diagnostics::elf_magic_warning_line(name, option));
  if (!scanned.settings.strict) return true;
  platform::console::write_error_line(diagnostics::strict_line());
  return false;
}

// The name of an --add or --add-elf file in the platform's form: the value
// of its argument, without the address behind the last "@".
std::basic_string<platform::files::NativeChar> added_file_name(
    platform::files::NativeName argument, bool elf) {
  std::basic_string<platform::files::NativeChar> name(argument);
  name = name.substr(name.find('=') + 1);
  if (!elf) name = name.substr(0, name.rfind('@'));
  return name;
}

// The inputs of an image, open, by file number, and what they give.
struct ImageFiles {
  std::vector<std::unique_ptr<InputFile>> files;
  std::vector<std::string> names;  // as typed
  std::vector<image::Extent> extents;
  std::uint32_t termination = 0;

  std::vector<image::RandomAccess*> access() const {
    std::vector<image::RandomAccess*> all;
    for (const auto& file : files) all.push_back(file.get());
    return all;
  }
};

// Adds the open regular file `stream` as the next input, its data as ELF
// contents or raw bytes at `address`. The failure's status, or nothing.
std::optional<int> add_input(const ScannedArguments& scanned, ImageFiles& inputs,
                             std::FILE* stream, std::string_view name, bool elf,
                             std::uint32_t address, std::uint64_t offset, bool main) {
  const std::optional<platform::files::FileVersion> version =
      platform::files::regular_file_version(stream);
  if (!version) {
    std::fclose(stream);
    return fail(Message::cannot_read_data, diagnostics::image_input_line(name));
  }
  const std::size_t number = inputs.files.size();
  inputs.files.push_back(std::make_unique<InputFile>(stream, *version));
  inputs.names.emplace_back(name);
  InputFile& file = *inputs.files.back();
  if (!elf) {
    if (!main && !accept_raw_input(scanned, name, stream, 0, "--add-elf")) return failure;
    const std::uint64_t size = version->size > offset ? version->size - offset : 0;
    inputs.extents.push_back({number, address, offset, size});
    return std::nullopt;
  }
  const auto contents = image::read_elf(file);
  if (const auto* error = std::get_if<image::ElfError>(&contents)) {
    return fail(Message::cannot_read_data, diagnostics::elf_line(name, error->detail));
  }
  const auto& elf_contents = std::get<image::ElfContents>(contents);
  for (const image::FileExtent& extent : elf_contents.extents) {
    inputs.extents.push_back({number, extent.address, extent.offset, extent.length});
  }
  if (main) inputs.termination = elf_contents.entry;
  return std::nullopt;
}

// The conversion of an image: INPUT as raw bytes or an ELF file, the
// inputs added to it, the fill ranges and the crop.
int convert_image(const ScannedArguments& scanned, std::FILE* input_stream,
                  const InputFacts& facts, const Destination& destination,
                  const platform::files::NativeName* names) {
  const Settings& settings = scanned.settings;
  ImageFiles inputs;
  inputs.termination = settings.start_address;
  if (const auto refused =
          add_input(scanned, inputs, input_stream, scanned.input_name, settings.elf,
                    settings.start_address, facts.offset.value_or(0), true)) {
    return *refused;
  }
  for (const Settings::AddedInput& added : settings.added_inputs) {
    const auto native = added_file_name(names[added.argument], added.elf);
    std::FILE* stream = platform::files::open_for_reading(native.c_str());
    if (!stream) {
      return fail(Message::data_file_not_found, added.name.c_str(), platform::system_error::last());
    }
    if (platform::files::is_directory(stream)) {
      std::fclose(stream);
      return fail(Message::data_file_not_found, added.name.c_str(),
                  platform::system_error::is_a_directory());
    }
    if (const auto refused =
            add_input(scanned, inputs, stream, added.name, added.elf, added.address, 0, false)) {
      return *refused;
    }
  }
  auto built = build_image(inputs.extents, settings);
  if (const auto* overlap = std::get_if<image::Overlap>(&built)) {
    return fail(Message::cannot_read_data,
                diagnostics::overlap_line(inputs.names[overlap->first_file],
                                          inputs.names[overlap->second_file], overlap->address));
  }
  image::Image image = std::move(std::get<image::Image>(built));
  // A failed read of input `number`, or one not as it was.
  const auto read_failed = [&](std::size_t number) {
    const InputFile& file = *inputs.files[number];
    if (file.changed() || file.error() == 0) {
      return fail(Message::cannot_read_data, diagnostics::changed_input_line(inputs.names[number]));
    }
    return fail(Message::cannot_read_data, inputs.names[number].c_str(),
                platform::system_error::Code{file.error()});
  };
  std::vector<image::PlacedCrc> crcs;
  if (!settings.crcs.empty()) {
    const std::vector<image::RandomAccess*> crc_files = inputs.access();
    CrcInsertion insertion = insert_crcs(std::move(image), crc_files, inputs.names, settings);
    if (insertion.failed_file) return read_failed(*insertion.failed_file);
    if (insertion.failure) return fail(*insertion.failure, insertion.detail);
    if (const auto cut = crop_cutting_crc(settings, insertion.placed)) {
      return fail(Message::cannot_read_data, *cut);
    }
    image = std::move(insertion.image);
    crcs = std::move(insertion.placed);
  }
  if (settings.crop) image = image::crop(std::move(image), settings.crop->begin, settings.crop->end);
  const srec::RecordFormat& format = settings.format;
  if (const auto beyond =
          first_address_beyond(image, srec::highest_data_address(format.address_bytes))) {
    if (const auto line = crc_beyond_line(settings, crcs, *beyond)) {
      return fail(Message::start_address_too_large, *line);
    }
    return fail(Message::start_address_too_large,
                settings.records == Settings::Records::ihex
                    ? diagnostics::address_line(scanned.input_name, settings)
                    : diagnostics::image_address_line(scanned.input_name, *beyond,
                                                      format.address_bytes));
  }
  if (format.count && image_record_count(image, format) > srec::max_counted_records) {
    return fail(scanned, Outcome::count_overflow());
  }
  if (settings.verify && (destination.is_standard_output
                              ? !platform::read_back::is_regular_file(stdout)
                              : platform::read_back::names_special_file(destination.file))) {
    return fail(Message::cannot_create_output,
                diagnostics::verify_refused_line(scanned.output_name));
  }
  for (std::size_t i = 1; i < inputs.files.size(); ++i) {
    if (platform::files::names_open_file(destination.file, inputs.files[i]->stream())) {
      return fail(Message::cannot_create_output,
                  diagnostics::same_file_line(scanned.output_name, inputs.names[i]));
    }
  }
  if (const std::optional<int> refused =
          refuse_destination(scanned, inputs.files.front()->stream(), destination)) {
    return *refused;
  }
  const srec::HeaderField header = header_for(scanned);
  Output output;
  if (const std::optional<int> refused =
          open_output(scanned, facts, destination, output,
                      image_text_size(image, settings, header))) {
    return *refused;
  }
  const std::vector<image::RandomAccess*> files = inputs.access();
  ImageInput single;
  if (const auto piece = image.single_file_piece()) {
    single.descriptor = fileno(inputs.files[std::get<image::FromFile>(piece->source).file]->stream());
  }
  Outcome outcome = encode_image(image, files, single, output.stream(), settings, header,
                                 inputs.termination, output.writes_own_file());
  // A failed read, or a file not as it was: which file, and why.
  const auto changed_file = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
      if (inputs.files[i]->changed()) return i;
    }
    return std::nullopt;
  };
  if (outcome.failure == Message::cannot_read_data) {
    const InputFile& file = *inputs.files[outcome.file];
    if (file.changed() || file.error() == 0) {
      return fail(Message::cannot_read_data,
                  diagnostics::changed_input_line(inputs.names[outcome.file]));
    }
    return fail(Message::cannot_read_data, inputs.names[outcome.file].c_str(),
                platform::system_error::Code{file.error()});
  }
  if (!outcome.failure) {
    if (const auto changed = changed_file()) {
      return fail(Message::cannot_read_data, diagnostics::changed_input_line(inputs.names[*changed]));
    }
  }
  if (!outcome.failure && settings.verify) {
    VerifyFinding finding;
    outcome = verify_image_output(output.stream(), image, files, settings, header,
                                  inputs.termination, finding);
    if (outcome.read_back_differs) {
      return fail(*outcome.failure, diagnostics::verify_line(scanned.output_name, finding));
    }
    if (outcome.failure == Message::cannot_read_data) {
      const InputFile& file = *inputs.files[outcome.file];
      return fail(Message::cannot_read_data, inputs.names[outcome.file].c_str(),
                  platform::system_error::Code{file.error()});
    }
    // The output holds the image: each CRC in it against its data.
    if (!outcome.failure && !crcs.empty()) {
      const CrcCheck check = check_crcs(image, files, settings, crcs);
      if (check.failed_file) return read_failed(*check.failed_file);
      if (check.mismatch) {
        return fail(Message::cannot_write_output,
                    diagnostics::crc_verify_line(scanned.output_name,
                                                 settings.crcs[*check.mismatch].option,
                                                 crcs[*check.mismatch]));
      }
    }
  }
  if (commit_records(scanned, output, outcome) != success) return failure;
  if (!scanned.settings.quiet) {
    platform::console::write_text(message_text(Message::conversion_complete));
  }
  return success;
}

// The conversion of a usable command line's input into its output.
int convert_file(const ScannedArguments& scanned, const platform::files::NativeName* names,
                 const Destination& destination) {
  // --verify reads the input twice, which no FIFO allows: one without a
  // writer is refused at once rather than waited for.
  const platform::files::NativeName input_file = names[scanned.input_argument];
  Stream input(scanned.settings.verify ? platform::files::open_for_reading_at_once(input_file)
                                       : platform::files::open_for_reading(input_file));
  if (!input) {
    return fail(Message::data_file_not_found, scanned.input_name, platform::system_error::last());
  }
  if (platform::files::is_directory(input.get())) {
    return fail(Message::data_file_not_found, scanned.input_name,
                platform::system_error::is_a_directory());
  }
  std::setvbuf(input.get(), nullptr, _IONBF, 0);
  const InputFacts facts = facts_of(input.get());
  if (!scanned.settings.elf && facts.version && facts.offset &&
      !accept_raw_input(scanned, scanned.input_name, input.get(), *facts.offset, "--elf")) {
    return failure;
  }
  if (scanned.settings.builds_image()) {
    return convert_image(scanned, input.release(), facts, destination, names);
  }
  if (const std::optional<int> refused = refuse_input(scanned, facts, destination)) {
    return *refused;
  }
  if (const std::optional<int> refused = refuse_destination(scanned, input.get(), destination)) {
    return *refused;
  }
  Output output(scanned.settings.sync);
  if (const std::optional<int> refused = open_output(scanned, facts, destination, output)) {
    return *refused;
  }
  if (write_records(scanned, input.get(), facts, output) != success) return failure;
  input.close();
  if (!scanned.settings.quiet) {
    platform::console::write_text(message_text(Message::conversion_complete));
  }
  return success;
}

// The run itself; run_conversion adds the last resort for memory.
int convert(int argc, const char* const* argv, const platform::files::NativeName* names) {
  platform::console::occupy_closed_standard_streams();
  platform::console::prepare_standard_output();
  platform::signals::ignore_file_size_signal();

  switch (requested_language(argc, argv)) {
    case Settings::Language::english:
      platform::console::use_language(platform::language::Language::english);
      break;
    case Settings::Language::japanese:
      platform::console::use_language(platform::language::Language::japanese);
      break;
    case Settings::Language::users:
      break;
  }
  if (answer_request(argc, argv)) return success;

  const ScannedArguments scanned = scan_arguments(argc, argv);
  // Records that go to standard output itself (/dev/stdout, or the file it
  // is redirected to) leave it to them alone: the texts go to standard
  // error, and the file, which the shell has made, is written in place. A
  // device such as /dev/null keeps nothing to read back: with
  // `> /dev/null` the texts stay where standard output goes.
  const bool output_is_standard_output =
      scanned.usable && platform::files::names_open_file(names[scanned.output_argument], stdout) &&
      !platform::files::is_device_other_than_terminal(stdout);
  if (output_is_standard_output) platform::console::send_texts_to_standard_error();
  if (!report_scan(scanned, argc, argv)) return failure;
  return convert_file(scanned, names, {names[scanned.output_argument], output_is_standard_output});
}

// Memory held back for throwing std::bad_alloc and reporting it. The C++
// runtime takes the memory for a thrown exception from the heap, and only
// where that has none left from a store it made at start, which a heap
// short from the start may not have given it: a throw would then abort the
// process. So each shortage gives one piece back before std::bad_alloc is
// thrown, and the exception and the report that follow find room. This is
// the state of the process itself, set once by run_conversion; any thread
// may give a piece back.
constexpr int reserve_pieces = 4;
constexpr std::size_t reserve_piece_bytes = std::size_t{1} << 10;
void* reserve[reserve_pieces];
std::atomic<int> reserve_held{0};

void give_back_reserve_piece() {
  int held = reserve_held.load();
  while (held > 0 && !reserve_held.compare_exchange_weak(held, held - 1)) {
  }
  if (held > 0) std::free(reserve[held - 1]);
}

// The new handler: what operator new calls when the heap has nothing left.
void on_shortage() {
  give_back_reserve_piece();
  throw std::bad_alloc();
}

// The write-failure text and the reason, as reason_line words it, written
// without taking any memory.
int fail_for_want_of_memory() {
  platform::console::occupy_closed_standard_streams();
  platform::console::prepare_standard_output();
  platform::console::write_text(message_text(Message::cannot_write_output));
  constexpr std::string_view prefix = "kestrin: ";
  const std::string_view reason = platform::system_error::out_of_memory_reason();
  char line[512];
  const std::size_t reason_size = std::min(reason.size(), sizeof line - prefix.size() - 1);
  prefix.copy(line, prefix.size());
  reason.copy(line + prefix.size(), reason_size);
  line[prefix.size() + reason_size] = '\n';
  platform::console::write_error_line({line, prefix.size() + reason_size + 1});
  return failure;
}

}  // namespace

int run_conversion(int argc, const char* const* argv, const platform::files::NativeName* names) {
  while (reserve_held < reserve_pieces) {
    void* const piece = std::malloc(reserve_piece_bytes);
    if (!piece) break;
    reserve[reserve_held] = piece;
    ++reserve_held;
  }
  // Not even the reserve: the run ends before anything could throw.
  if (reserve_held < reserve_pieces) {
    while (reserve_held > 0) give_back_reserve_piece();
    return fail_for_want_of_memory();
  }
  std::set_new_handler(on_shortage);
  platform::threads::use_small_stacks();
  // Memory so short that not even the smallest buffers could be had, or any
  // other exception: the output, if it was begun, is dropped as by any
  // failure, and the reason is the exception's own.
  try {
    return convert(argc, argv, names);
  } catch (const std::exception& failure) {
    while (reserve_held > 0) give_back_reserve_piece();
    return fail(Message::cannot_write_output,
                diagnostics::reason_line(diagnostics::exception_reason(failure)));
  }
}

}  // namespace kestrin::run
