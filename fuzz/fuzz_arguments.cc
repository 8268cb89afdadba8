// Fuzzes the command-line scanner with arbitrary argument vectors: the input
// is split at NUL bytes into arguments. Checks that nothing crashes and that
// every argument is accounted for, as an option or as a name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = {"kestrin"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const int argc = static_cast<int>(argv.size());

  const kestrin::ScannedArguments scanned = kestrin::scan_arguments(argc, argv.data());
  if (argc < 3) {
    if (scanned.usable || !scanned.start_lines.empty()) std::abort();
    return 0;
  }
  if (scanned.option_arguments + scanned.name_arguments != argc - 1) std::abort();
  if (scanned.usable != (scanned.name_arguments >= 2)) std::abort();
  const kestrin::Settings& settings = scanned.settings;
  if (settings.address_bytes < 2 || settings.address_bytes > 4) std::abort();
  if (settings.record_length != 16 &&
      (settings.record_length < 8 || settings.record_length > 64)) {
    std::abort();
  }
  if (scanned.start_lines.size() > static_cast<std::size_t>(scanned.option_arguments)) {
    std::abort();
  }
  if (!scanned.start_lines.empty() && scanned.start_lines.back() != settings.start_address) {
    std::abort();
  }
  if (scanned.usable) {
    // The names are two distinct arguments, in order, neither an option.
    int input_index = -1, output_index = -1;
    for (int i = 1; i < argc; ++i) {
      if (argv[i] == scanned.input_name) input_index = i;
      if (argv[i] == scanned.output_name) output_index = i;
    }
    if (input_index < 1 || output_index <= input_index) std::abort();
    for (const int index : {input_index, output_index}) {
      const char* single[] = {"kestrin", argv[index], "a", "b"};
      const kestrin::ScannedArguments alone = kestrin::scan_arguments(4, single);
      if (alone.option_arguments != 0) std::abort();
    }
  }
  return 0;
}
