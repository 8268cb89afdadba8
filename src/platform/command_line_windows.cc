// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <windows.h>

#include "platform/command_line.h"

namespace kestrin::platform::command_line {

namespace {

constexpr UINT japanese_code_page = 932;

// Without best-fit mapping: a character without a form of its own in the
// code page becomes "?", never a look-alike ("e" for "é", "\\" for "＼"
// in some code pages) that would put another name in the S0 header or
// another character into an option.
std::string converted(UINT code_page, const wchar_t* argument) {
  const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, argument, -1, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, argument, -1, bytes.data(), size, nullptr,
                      nullptr);
  bytes.resize(static_cast<std::size_t>(size) - 1);  // without the terminating NUL
  return bytes;
}

}  // namespace

std::string code_page_932_bytes(const wchar_t* argument) {
  if (*argument == L'\0') return {};
  std::string bytes = converted(japanese_code_page, argument);
  // A Windows without the code page's tables: the bytes it would pass itself.
  if (bytes.empty()) bytes = converted(CP_ACP, argument);
  return bytes;
}

}  // namespace kestrin::platform::command_line
