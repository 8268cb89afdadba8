// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Expected console texts are written in the tests as readable UTF-8 and
// turned into code page 932 by the C library, independently of the program.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::testing {

std::string cp932(std::string_view utf8);

}  // namespace kestrin::testing
