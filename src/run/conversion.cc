// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/conversion.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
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
#include "run/output.h"
#include "run/overwrite.h"
#include "run/pipeline.h"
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
  // error, and the file, which the shell has made, is written in place. A
  // device such as /dev/null keeps nothing to read back: with
  // `> /dev/null` the texts stay where standard output goes.
  const bool output_is_standard_output =
      scanned.usable && platform::files::names_open_file(names[scanned.output_argument], stdout) &&
      !platform::files::is_device_other_than_terminal(stdout);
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
  const std::optional<platform::files::FileVersion> input_version =
      platform::files::regular_file_version(input.get());
  if (!srec::data_fits_address_space(settings.format, settings.start_address,
                                     input_version ? input_version->size : 0)) {
    return fail(scanned, Outcome::address_overflow());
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

  Outcome outcome = encode_stream(input.get(), output.stream(), settings,
                                  srec::pack_name_field(scanned.output_name), input_version,
                                  !output.in_place());
  if (!outcome.failure && !output.commit()) {
    outcome = Outcome::write_failed(platform::system_error::Code{output.error()});
  }
  if (outcome.failure) return fail(scanned, outcome);
  input.close();
  platform::console::write_text(message_text(Message::conversion_complete));
  return success;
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
  // Memory so short that not even the smallest buffers could be had: the
  // output, if it was begun, is dropped as by any failure.
  try {
    return convert(argc, argv, names);
  } catch (const std::exception&) {
    while (reserve_held > 0) give_back_reserve_piece();
    return fail(Message::cannot_write_output,
                diagnostics::reason_line(
                    platform::system_error::reason(platform::system_error::out_of_memory())));
  }
}

}  // namespace kestrin::run
