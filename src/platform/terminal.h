// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the shared console code asks of the platform.
#pragma once

#include <cstdio>
#include <string_view>

namespace kestrin::platform::console {

// Whether the stream is connected to a terminal (a console).
bool is_terminal(std::FILE* stream);

// Whether the stream (standard output or standard error) is one that a
// person reads: a terminal (POSIX), a console (Windows; not NUL, which
// is_terminal counts as one). Files, pipes and devices are not.
bool is_console(std::FILE* stream);

// Whether the stream (standard output or standard error) is a console on
// which a person reads characters, not bytes: a terminal whose locale's
// character set is UTF-8 (POSIX), or a console (Windows). Files, pipes and
// devices are no such console.
bool shows_characters(std::FILE* stream = stdout);

// Writes a text, given as UTF-8, to such a console as characters.
void write_characters(std::string_view utf8, std::FILE* stream = stdout);

// Whether a person who reads a text on a console reads it in English: the
// language given to use_language, or else the user's.
bool person_reads_english();

// Writes a line to standard error: its bytes, or on a Windows console the
// characters of its code page 932 bytes.
void write_error_bytes(std::string_view line);

}  // namespace kestrin::platform::console
