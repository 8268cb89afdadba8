// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/output.h"

#include <cstdio>

#include "platform/signals.h"

namespace kestrin::run {

bool writes_in_place(const platform::files::OutputFile& file,
                     platform::files::OutputFile::Creation replacement) {
  return !file.destination_is_regular() ||
         replacement == platform::files::OutputFile::Creation::in_place_needed;
}

Output::~Output() {
  file_.discard();
  disarm_removal();
}

Output::Result Output::open(platform::files::NativeName name) {
  if ((error_ = file_.open_destination(name)) != 0) return Result::cannot_create;
  // A signal that comes between the creation of a named file and the arming
  // of its removal waits until the removal is armed.
  const platform::signals::DeferredInterruptions deferred;
  platform::files::OutputFile::Creation creation =
      platform::files::OutputFile::Creation::in_place_needed;
  if (file_.destination_is_regular()) creation = file_.create_replacement();
  if (creation == platform::files::OutputFile::Creation::failed) {
    error_ = errno;
    return Result::cannot_create;
  }
  if (writes_in_place(file_, creation) && (error_ = file_.open_in_place()) != 0) {
    return Result::cannot_create;
  }
  std::setvbuf(file_.stream(), nullptr, _IONBF, 0);
  // A new file without a name needs no removal: the system drops it with the
  // process.
  if (file_.named()) arm_removal();
  return Result::ready;
}

Output::Result Output::open_standard_output() {
  if ((error_ = file_.adopt_standard_output()) != 0) return Result::cannot_create;
  std::setvbuf(file_.stream(), nullptr, _IONBF, 0);
  return Result::ready;
}

bool Output::commit() {
  // A named file's removal was armed as it was created; a file without a
  // name gets one only within publish(), which leaves no other behind.
  if ((error_ = file_.prepare_publish()) == 0 && (error_ = file_.close_stream()) == 0) {
    error_ = file_.publish();
  }
  if (error_ != 0) {
    file_.discard();
    disarm_removal();
    return false;
  }
  // In place and whole: from here an interruption leaves the file.
  disarm_removal();
  return true;
}

void Output::arm_removal() {
  if (armed_) return;
  platform::signals::arm_output_removal(file_.removal_target());
  armed_ = true;
}

void Output::disarm_removal() {
  if (!armed_) return;
  platform::signals::disarm_output_removal();
  armed_ = false;
}

}  // namespace kestrin::run
