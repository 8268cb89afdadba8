// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A console text in both of its forms, as the console writes it.
#pragma once

#include <string_view>

namespace kestrin::platform {

// The code page 932 bytes are what files, pipes and devices receive; the
// UTF-8 form is the same text for a console that shows characters. ASCII
// texts are the same in both.
struct ConsoleText {
  std::string_view cp932;
  std::string_view utf8;
};

// An ASCII text, such as a "Start=" line, in both forms.
constexpr ConsoleText ascii_text(std::string_view text) { return {text, text}; }

}  // namespace kestrin::platform
