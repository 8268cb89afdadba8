// Locales the system may not have installed, made for the tests from glibc's
// locale sources in a private directory: a program finds them when LOCPATH
// names that directory.
#pragma once

#include <string>

namespace kestrin::testing {

// The directory holding ja_JP.SJIS (Shift-JIS) and en_US.ISO-8859-1
// (Latin-1), made on first use and removed when the tests end.
const std::string& made_locales();

}  // namespace kestrin::testing
