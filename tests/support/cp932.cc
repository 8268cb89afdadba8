// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/cp932.h"

#include <iconv.h>

#include <stdexcept>

namespace kestrin::testing {

// Converts UTF-8 to code page 932 with a single iconv call, and throws std::runtime_error where
// the converter is missing or the text does not convert.
std::string cp932(std::string_view utf8) {
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("iconv has no CP932");
  }
  std::string in(utf8);
  // A CP932 character takes at most two bytes and a UTF-8 one at least one, so twice the input
  // always suffices.
  std::string out(in.size() * 2 + 16, '\0');
  char* in_pointer = in.data();
  std::size_t in_left = in.size();
  char* out_pointer = out.data();
  std::size_t out_left = out.size();
  const std::size_t result =
      iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) {
    throw std::runtime_error("text has no CP932 form: " + in);
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace kestrin::testing
