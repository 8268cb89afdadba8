// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Locales the system may not have installed, made for the tests from glibc's
// locale sources: a program finds them when LOCPATH names their directory.
#pragma once

#include <string>
#include <vector>

namespace kestrin::testing {

// The environment entries that let a program find the made locale `name`:
// ja_JP.SJIS (Shift-JIS), en_US.ISO-8859-1 (Latin-1), or one of en_US.UTF-8,
// de_DE.UTF-8 and ja_JP.UTF-8. Each is made on first use, once for all the
// test processes of this build, in its build tree. glibc's newlocale keeps
// the list it splits LOCPATH into; the entries also tell the leak sanitizer,
// where a program runs under it, that this is no leak of the program's.
std::vector<std::string> made_locale_environment(const std::string& name);

}  // namespace kestrin::testing
