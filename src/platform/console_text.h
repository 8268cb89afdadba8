// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A console text in both of its forms, as the console writes it.
#pragma once

#include <string_view>

namespace kestrin::platform {

// The code page 932 bytes are what files, pipes and devices receive; the
// UTF-8 form is the same text for a console that shows characters. The
// English text, in ASCII, is for a person on a console who reads another
// language than Japanese. ASCII texts are the same in all three.
struct ConsoleText {
  std::string_view cp932;
  std::string_view utf8;
  std::string_view english;
};

// An ASCII text, such as a "Start=" line, in all three forms.
constexpr ConsoleText ascii_text(std::string_view text) { return {text, text, text}; }

}  // namespace kestrin::platform
