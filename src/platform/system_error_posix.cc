// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <cstring>

#include "platform/system_error.h"

namespace kestrin::platform::system_error {

Code is_a_directory() { return {EISDIR}; }

Code out_of_memory() { return {ENOMEM}; }

Code no_such_file() { return {ENOENT}; }

// The program never sets a locale: the texts are those of the C locale.
std::string reason(Code code) { return std::strerror(static_cast<int>(code.value)); }

// The C library keeps the texts of the codes it knows in its own storage.
std::string_view out_of_memory_reason() { return std::strerror(ENOMEM); }

}  // namespace kestrin::platform::system_error
