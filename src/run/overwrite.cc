// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/overwrite.h"

#include "platform/console.h"
#include "platform/files.h"
#include "run/messages.h"

namespace kestrin::run {

namespace {

// Whether the answer key lets the run go on.
bool is_yes(int key) { return key == 'y' || key == 'Y'; }

}  // namespace

bool confirm_overwrite(platform::files::NativeName output_file, std::FILE* input) {
  // Existence itself counts, not readability: a write-only file is asked
  // about too, and the create step decides for what cannot be replaced.
  if (!platform::files::exists(output_file)) return true;
  for (const Message message : {Message::bell, Message::overwrite_question}) {
    platform::console::write_text(message_text(message));
    // Standard output may go to a file while the key comes from a terminal.
    platform::console::show_on_answer_terminal(message_text(message), input);
  }
  platform::console::flush_text();
  const std::optional<unsigned char> key = platform::console::read_answer_key(input);
  if (key && is_yes(*key)) return true;
  platform::console::write_text(message_text(Message::overwrite_declined));
  return false;
}

}  // namespace kestrin::run
