// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/conversion.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include "platform/command_line.h"

// Windows hands over the arguments in UTF-16: the files are opened by those
// names, while the scanner and the S0 name field read their code page 932
// bytes.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> bytes;
  for (int i = 0; i < argc; ++i) {
    bytes.push_back(kestrin::platform::command_line::code_page_932_bytes(argv[i]));
  }
  std::vector<const char*> byte_argv;
  for (const std::string& argument : bytes) byte_argv.push_back(argument.c_str());
  byte_argv.push_back(nullptr);
  return kestrin::run::run_conversion(argc, byte_argv.data(), argv);
}
#else
int main(int argc, char** argv) { return kestrin::run::run_conversion(argc, argv, argv); }
#endif
