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

namespace kestrin::platform::staging {

class StagedRecords {
 public:
  StagedRecords() = default;
  // Closes the stream; a private file goes with it, as it has no name.
  ~StagedRecords();
  StagedRecords(const StagedRecords&) = delete;
  StagedRecords& operator=(const StagedRecords&) = delete;

  // A new file without a name in $TMPDIR (or /tmp where that is not set),
  // readable and writable by this process alone, which the system frees when
  // the process ends however it ends. Returns 0 or the error code.
  int create_private_file();
  // A file in memory (Linux), or else a buffer in memory, that grows as the
  // records are written; only the file reads back for --verify. Returns 0 or
  // the error code; ENOSYS where the platform has none.
  int create_in_memory();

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
  // changes. Returns 0 or the error code of the step that failed; `touched`
  // says whether the destination had been changed by then.
  int copy_into(std::FILE* destination, bool& touched);

 private:
  std::FILE* stream_ = nullptr;
  bool in_memory_ = false;
  std::string directory_;
#if !defined(_WIN32)
  char* memory_ = nullptr;
  std::size_t memory_size_ = 0;
#endif
};

}  // namespace kestrin::platform::staging
