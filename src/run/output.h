// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The output file as one scoped object: the records go into a new file
// beside the destination, which takes the destination's place only when
// commit() succeeds. Until then the output's name keeps what it held, and
// an object destroyed without commit() leaves nothing of its own behind.
// Devices, FIFOs and outputs that cannot be replaced are written in place;
// for an existing regular file the records first wait in a private file or
// in memory, and are copied into it only by commit().
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/output_file.h"
#include "platform/staging.h"

namespace kestrin::run {

// The records of an existing regular file written in place wait in a
// private file: measured, it costs as much as memory for small outputs and
// less from 64 KiB of records on (memory, which grows as it is written,
// takes twice the time at 1 MiB). Where no private file can be made, memory
// holds records up to this size; larger ones, and those of an input of
// unknown size, are written in place as they come.
inline constexpr std::uint64_t memory_staging_fallback_limit = std::uint64_t{64} << 20;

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
  // name changes yet unless the output is written in place unstaged (see
  // unstaged_error()). `records_size` is what the records will take, where
  // that is known in advance: it decides where they wait.
  Result open(platform::files::NativeName name,
              std::optional<std::uint64_t> records_size = std::nullopt);
  // Standard output itself as the output: written in place through its own
  // open file, never replaced or removed.
  Result open_standard_output();

  // The open file the records go to, unbuffered: the staged records' own
  // where they wait before they are copied into the destination.
  std::FILE* stream() const { return staged_.stream() ? staged_.stream() : file_.stream(); }
  // Whether the records go into a file of the run's own that no other
  // process writes or truncates: the new file, or the private file in which
  // the records of an in-place output wait.
  bool writes_own_file() const { return !file_.in_place() || staged_.stream(); }

  // Closes the file and puts it in the destination's place. False when any
  // step fails; the destination then keeps what it held.
  bool commit();

  // The directory where the records wait before they are copied into the
  // destination; empty where they go to the destination itself or wait in
  // memory. A write to stream() that fails is that directory's failure.
  const std::string& staging_directory() const { return staged_.directory(); }

  // The error code (errno) of the step that failed, 0 if none did.
  int error() const { return error_; }

  // An existing regular file written in place whose records cannot wait
  // elsewhere (no private file could be made, and memory does not suffice):
  // the error code of the private file. 0 otherwise.
  int unstaged_error() const { return unstaged_error_; }
  // After a failed commit(): whether the destination was cut, which only the
  // copy of staged records into it can do.
  bool destination_cut() const { return cut_; }

 private:
  void arm_removal();
  void disarm_removal();

  // Where the records of an existing regular file written in place wait:
  // true once they have a place.
  bool stage(std::optional<std::uint64_t> records_size);

  platform::files::OutputFile file_;
  platform::staging::StagedRecords staged_;
  bool armed_ = false;
  bool cut_ = false;
  int error_ = 0;
  int unstaged_error_ = 0;
};

}  // namespace kestrin::run
