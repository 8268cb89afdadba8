// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The command line on Windows: the arguments arrive in UTF-16, while the
// scanner and the S0 name field read bytes.
#pragma once

#include <string>

namespace kestrin::platform::command_line {

// The argument in code page 932, converted as Windows converts the command
// line for a program whose ANSI code page is 932 (best-fit mapping included;
// a character without any form becomes "?"), so that the bytes equal what a
// Japanese Windows passes, on every Windows.
std::string code_page_932_bytes(const wchar_t* argument);

}  // namespace kestrin::platform::command_line
