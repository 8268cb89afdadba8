// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <windows.h>

#include "platform/command_line.h"
#include "platform/system_error.h"

namespace kestrin::platform::system_error {

// What the system itself says when a directory is opened as a file.
Code is_a_directory() { return {ERROR_ACCESS_DENIED}; }

Code out_of_memory() { return {ERROR_NOT_ENOUGH_MEMORY}; }

// What CreateFileW says of the empty name.
Code no_such_file() { return {ERROR_PATH_NOT_FOUND}; }

std::string reason(Code code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code.value), 0, reinterpret_cast<wchar_t*>(&text), 0,
      nullptr);
  if (length == 0 || text == nullptr) {
    return "system error " + std::to_string(code.value);
  }
  std::wstring characters(text, length);
  LocalFree(text);
  // The system's texts end in a line end of their own.
  while (!characters.empty() &&
         (characters.back() == L'\n' || characters.back() == L'\r' || characters.back() == L' ')) {
    characters.pop_back();
  }
  // In the same bytes as the names beside it on the line.
  return command_line::code_page_932_bytes(characters.c_str());
}

std::string_view out_of_memory_reason() {
  static wchar_t characters[512];
  static char bytes[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, ERROR_NOT_ENOUGH_MEMORY, 0, characters,
                                sizeof characters / sizeof characters[0], nullptr);
  while (length > 0 && (characters[length - 1] == L'\n' || characters[length - 1] == L'\r' ||
                        characters[length - 1] == L' ')) {
    --length;
  }
  const int size = length == 0 ? 0
                               : WideCharToMultiByte(932, 0, characters, static_cast<int>(length),
                                                     bytes, sizeof bytes, nullptr, nullptr);
  if (size <= 0) return "not enough memory";
  return {bytes, static_cast<std::size_t>(size)};
}

}  // namespace kestrin::platform::system_error
