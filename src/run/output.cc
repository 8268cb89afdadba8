// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/output.h"

#include <cstdio>

#include "platform/signals.h"
#include "platform/system_error.h"

namespace kestrin::run {

namespace {

// What decides that an output is written where it is instead of being
// replaced: everything that is not a regular file (a device, a FIFO), and a
// regular file whose directory may not be written or whose owner cannot be
// kept (`replacement` says which of these creating the new file found).
bool writes_in_place(const platform::files::OutputFile& file,
                     platform::files::OutputFile::Creation replacement) {
  return !file.destination_is_regular() ||
         replacement == platform::files::OutputFile::Creation::in_place_needed;
}

}  // namespace

Output::~Output() {
  file_.discard();
  disarm_removal();
}

bool Output::stage(std::optional<std::uint64_t> records_size) {
  const platform::system_error::Code error = staged_.create_private_file();
  if (!error) return true;
  if (records_size && *records_size <= memory_staging_fallback_limit &&
      !staged_.create_in_memory()) {
    return true;
  }
  unstaged_error_ = error;
  return false;
}

Output::Result Output::open(platform::files::NativeName name,
                            std::optional<std::uint64_t> records_size) {
  // The empty name leads nowhere: no file can be created under it, though a
  // new file beside it could be made and only its publishing would fail.
  if (name[0] == 0) {
    error_ = platform::system_error::no_such_file();
    return Result::cannot_create;
  }
  if ((error_ = file_.open_destination(name))) return Result::cannot_create;
  // A signal that comes between the creation of a named file and the arming
  // of its removal waits until the removal is armed.
  const platform::signals::DeferredInterruptions deferred;
  platform::files::OutputFile::Creation creation =
      platform::files::OutputFile::Creation::in_place_needed;
  if (file_.destination_is_regular()) creation = file_.create_replacement(error_);
  if (creation == platform::files::OutputFile::Creation::failed) return Result::cannot_create;
  if (writes_in_place(file_, creation)) {
    // An existing file keeps its old content until the records are whole.
    const bool staged = file_.destination_exists() && file_.destination_is_regular() &&
                        stage(records_size);
    error_ = staged ? file_.open_in_place_keeping_content() : file_.open_in_place();
    if (error_) return Result::cannot_create;
  }
  std::setvbuf(file_.stream(), nullptr, _IONBF, 0);
  // A new file without a name needs no removal: the system drops it with the
  // process.
  if (file_.named()) arm_removal();
  return Result::ready;
}

Output::Result Output::open_standard_output() {
  if ((error_ = file_.adopt_standard_output())) return Result::cannot_create;
  std::setvbuf(file_.stream(), nullptr, _IONBF, 0);
  return Result::ready;
}

bool Output::commit() {
  // Staged records go into the destination first: from here on a failure,
  // or a signal, leaves it cut. The private file needs no removal, as it
  // has no name.
  bool touched = false;
  if (staged_.stream()) file_.lock_in_place();
  error_ = staged_.stream() ? staged_.copy_into(file_.stream(), touched)
                            : platform::system_error::Code{};
  // A named file's removal was armed as it was created; a file without a
  // name gets one only within publish(), which leaves no other behind.
  // With sync_ the data reaches storage before the file takes its name, and
  // the name after.
  if (!error_ && !(error_ = file_.prepare_publish()) &&
      (!sync_ || !(error_ = file_.flush_data())) && !(error_ = file_.close_stream()) &&
      !(error_ = file_.publish()) && sync_) {
    error_ = file_.flush_name();
    name_unsynced_ = static_cast<bool>(error_);
  }
  if (error_) {
    cut_ = touched || file_.destination_cut();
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
