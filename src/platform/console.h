// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The console: standard output for the texts, standard input for the answer
// to the overwrite question. One implementation per platform.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/console_text.h"

namespace kestrin::platform::console {

// Puts the null device on each of standard input, output and error that is
// closed, so that no file the run opens lands there: the question would read
// its answer from it, and texts would be written into it. Call first.
void occupy_closed_standard_streams();

// Makes standard output unbuffered on a terminal and gives it a 512-byte
// buffer otherwise, and decides once which form of the texts it takes.
// Call before anything is written.
void prepare_standard_output();

// From now on the texts go to standard error: standard output carries the
// records. Call before the first text.
void send_texts_to_standard_error();

// Writes a text to standard output (or standard error, see above): as characters where a person reads them
// (see shows_characters), as its code page 932 bytes everywhere else.
void write_text(ConsoleText text);

// Makes everything written so far visible, before the program waits.
void flush_text();

// Writes a line of bytes to standard error, behind everything written so far
// to standard output.
void write_error_line(std::string_view line);

// When standard output is no terminal but the answer key is read from one
// (standard input's, or the controlling terminal where standard input is
// the file open as `input`, see read_answer_key), shows the text on that
// terminal as well, so that the person who is to answer sees the question:
// on standard error when that is the terminal, otherwise on the process's
// terminal. Nothing otherwise.
void show_on_answer_terminal(ConsoleText text, std::FILE* input);

// Reads one character directly from standard input, bypassing its stream
// buffer: on a terminal one key press, not echoed, with no signal keys,
// waited for even where the terminal was left non-blocking; what was typed
// behind it is discarded. When
// redirected, the first byte of the input. Never from the file open as
// `input`: when standard input is that file, the key comes from the
// controlling terminal (the console), and without one nothing is read.
// Nothing when no byte comes.
std::optional<unsigned char> read_answer_key(std::FILE* input);

}  // namespace kestrin::platform::console
