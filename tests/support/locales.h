// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Locales the system may not have installed, made for the tests from glibc's
// locale sources in a private directory: a program finds them when LOCPATH
// names that directory.
#pragma once

#include <string>
#include <vector>

namespace kestrin::testing {

// The directory holding ja_JP.SJIS (Shift-JIS) and en_US.ISO-8859-1
// (Latin-1), made on first use and removed when the tests end.
const std::string& made_locales();

// The environment entries that let a program find the made locales. glibc's
// newlocale keeps the list it splits LOCPATH into; the entries also tell the
// leak sanitizer, where a program runs under it, that this is no leak of the
// program's.
std::vector<std::string> made_locales_environment();

}  // namespace kestrin::testing
