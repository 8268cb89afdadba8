// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The output file as one scoped object: the records go into a new file
// beside the destination, which takes the destination's place only when
// commit() succeeds. Until then the output's name keeps what it held, and
// an object destroyed without commit() leaves nothing of its own behind.
// Devices, FIFOs and outputs that cannot be replaced are written in place.
#pragma once

#include <cstdio>

#include "platform/files.h"

namespace kestrin::run {

// What decides that an output is written where it is instead of being
// replaced: everything that is not a regular file (a device, a FIFO), and a
// regular file whose directory may not be written or whose owner cannot be
// kept (`replacement` says which of these creating the new file found).
bool writes_in_place(const platform::files::OutputFile& file,
                     platform::files::OutputFile::Creation replacement);

class Output {
 public:
  enum class Result { ready, cannot_create };

  Output() = default;
  // Without commit(): the new file is removed, an in-place file only if its
  // name still leads to it.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens the destination and creates the file to write. Nothing under the
  // name changes yet unless the output is written in place.
  Result open(platform::files::NativeName name);
  // Standard output itself as the output: written in place through its own
  // open file, never replaced or removed.
  Result open_standard_output();

  // The open file the records go to, unbuffered.
  std::FILE* stream() const { return file_.stream(); }
  bool in_place() const { return file_.in_place(); }

  // Closes the file and puts it in the destination's place. False when any
  // step fails; the destination then keeps what it held.
  bool commit();

  // The error code (errno) of the step that failed, 0 if none did.
  int error() const { return error_; }

 private:
  void arm_removal();
  void disarm_removal();

  platform::files::OutputFile file_;
  bool armed_ = false;
  int error_ = 0;
};

}  // namespace kestrin::run
