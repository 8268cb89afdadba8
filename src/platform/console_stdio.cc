// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Standard output through the C library's stream, on every platform: the
// stream's text mode gives each platform its own line ends. A console that
// shows characters gets its texts through the platform's write_characters.
// A console whose user reads another language than Japanese gets the
// English texts; files, pipes and devices always get the Japanese bytes.
#include <cstdio>

#include "platform/console.h"
#include "platform/language.h"
#include "platform/terminal.h"

namespace kestrin::platform::console {

namespace {
char output_buffer[512];
// Decided once, before the first text: the form stays for the whole run.
bool as_characters = false;
bool reads_english = false;
bool in_english = false;
// The language use_language gave, if any.
bool language_chosen = false;
bool chosen_english = false;
// Standard output, unless it carries the records.
std::FILE* text_stream = stdout;
}  // namespace

void prepare_standard_output() {
  as_characters = shows_characters();
  reads_english = language::of_user() == language::Language::english;
  in_english = reads_english && is_console(stdout);
  if (is_terminal(stdout)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  }
}

void use_language(language::Language language) {
  language_chosen = true;
  chosen_english = language == language::Language::english;
  in_english = chosen_english;
}

void send_texts_to_standard_error() {
  text_stream = stderr;
  as_characters = shows_characters(stderr);
  in_english = language_chosen ? chosen_english : reads_english && is_console(stderr);
}

bool person_reads_english() {
  return language_chosen ? chosen_english : language::of_user() == language::Language::english;
}

void write_text(ConsoleText text) {
  const std::string_view form = in_english ? text.english : as_characters ? text.utf8 : text.cp932;
  if (as_characters) {
    write_characters(form, text_stream);
  } else {
    std::fwrite(form.data(), 1, form.size(), text_stream);
  }
}

void flush_text() { std::fflush(text_stream); }

void write_error_line(std::string_view line) {
  // In order with the texts where both reach the same file (2>&1).
  std::fflush(text_stream);
  write_error_bytes(line);
  std::fflush(stderr);
}

}  // namespace kestrin::platform::console
