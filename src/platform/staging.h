// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Where the records of an output that is written in place wait until the
// conversion has succeeded: a private file that has no name, or memory. Only
// then are they copied into the destination, which until that moment keeps
// its old content. One implementation per platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/system_error.h"
// Each platform's own fields of StagedRecords.
#if defined(_WIN32)
#include "platform/staging_state_windows.h"
#else
#include "platform/staging_state_posix.h"
#endif

namespace kestrin::platform::staging {

class StagedRecords : private StagedRecordsState {
 public:
  StagedRecords() = default;
  // Closes the stream; a private file goes with it, as it has no name (on
  // Windows: is deleted as its handle closes).
  ~StagedRecords();
  StagedRecords(const StagedRecords&) = delete;
  StagedRecords& operator=(const StagedRecords&) = delete;

  // A new private file in the temporary directory ($TMPDIR, or /tmp where
  // that is not set; on Windows TMP or TEMP), readable and writable by this
  // process alone, which the system frees when the process ends however it
  // ends: without a name, or on Windows under a name of its own that is
  // deleted as its handle closes.
  system_error::Code create_private_file();
  // A file in memory (Linux), or else a buffer in memory, that grows as the
  // records are written; only the file reads back for --verify. Fails
  // where the platform has neither.
  system_error::Code create_in_memory();

  // The directory of the private file, as the console shows a name; empty
  // for memory or before a file was made.
  const std::string& directory() const { return directory_; }

  // Where the records are written; null until one of the above succeeded.
  // A private file's stream is unbuffered, memory's is its own buffer.
  std::FILE* stream() const { return stream_; }

  // Copies every record written into `destination`, an open regular file
  // for writing: first cut to nothing, then filled from its start, so that
  // no old byte stays behind the new ones. Records past the file-size limit,
  // or more than the file system has room for, are refused before anything
  // changes. Fails with the code of the step that failed; `touched` says
  // whether the destination had been changed by then.
  system_error::Code copy_into(std::FILE* destination, bool& touched);

 private:
  std::FILE* stream_ = nullptr;
  bool in_memory_ = false;
  std::string directory_;
};

}  // namespace kestrin::platform::staging
