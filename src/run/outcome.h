// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What became of a conversion's data, as the pipeline and the read-back
// report it.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/system_error.h"
#include "run/messages.h"

namespace kestrin::run {

// What became of the data: every record written, or the failure as the
// console text that reports it, with the system's reason.
struct Outcome {
  // Nothing once every record is written.
  std::optional<Message> failure;
  // Why reading or writing failed; none for an address past the family's.
  platform::system_error::Code error{};
  // A read failure because the input's size or modification time changed
  // while it was read: records of such an input may mix its old and new
  // bytes.
  bool input_changed = false;

  static Outcome complete() { return {}; }
  static Outcome read_failed(platform::system_error::Code error) {
    return {Message::cannot_read_data, error};
  }
  static Outcome write_failed(platform::system_error::Code error) {
    return {Message::cannot_write_output, error};
  }
  static Outcome address_overflow() { return {Message::start_address_too_large, {}}; }
  static Outcome changed_while_read() {
    return {.failure = Message::cannot_read_data, .input_changed = true};
  }
  // More data records than a count record holds.
  static Outcome count_overflow() {
    return {.failure = Message::cannot_write_output, .too_many_records = true};
  }
  // The output read back differs from what it should hold.
  static Outcome verify_failed() {
    return {.failure = Message::cannot_write_output, .read_back_differs = true};
  }

  bool too_many_records = false;
  bool read_back_differs = false;
  // For a read failure of an image: the number of the input file.
  std::size_t file = 0;
};

}  // namespace kestrin::run
