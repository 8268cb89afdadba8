// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The file an output is written to, and where a signal handler finds it to
// remove it. One implementation per platform.
#pragma once

#include <cerrno>
#include <cstdio>

#include "platform/native_name.h"
#include "platform/system_error.h"
// Each platform's own fields of OutputFile, and its RemovalTarget.
#if defined(_WIN32)
#include "platform/output_file_state_windows.h"
#else
#include "platform/output_file_state_posix.h"
#endif

namespace kestrin::platform::files {

// The file an output is written to. Either a new file made beside the
// destination, which takes the destination's place only at publish(), or the
// destination itself, written in place. The destination is found by opening
// the name for writing as it stands, so the system's checks (permissions,
// protected symlinks) decide as for any writer; its directory and name are
// taken from the opened file, not from a symlink's text. Until publish(),
// nothing under the name changes but what writing in place does. Closing
// without publish() removes the new file, and an in-place file only when the
// name still leads to it.
class OutputFile : private OutputFileState {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens what the name leads to now, for writing, without creating or
  // truncating anything and without waiting for a FIFO's reader. Fails when
  // it may not be written.
  system_error::Code open_destination(NativeName name);
  bool destination_exists() const { return exists_; }
  // A regular file (or nothing yet): anything else is a device, a FIFO or the
  // like, which is only ever written in place.
  bool destination_is_regular() const { return regular_; }

  enum class Creation { created, in_place_needed, failed };
  // Creates the new file in the destination's directory: unnamed where the
  // system allows, else under a unique temporary name; readable by the owner
  // only until publish(), and owned as the destination is. `in_place_needed`
  // when the directory may not be written or the owner cannot be kept;
  // `failed` with the code in `error`.
  [[nodiscard]] Creation create_replacement(system_error::Code& error);
  // Writes the destination itself: truncates a regular file, creates a
  // missing one (through a dangling symlink too, as a plain open would).
  system_error::Code open_in_place();
  // Waits for, then takes, the advisory lock of a regular file written in
  // place, so that two runs into one file take turns and it holds one run's
  // whole records: before its staged records are copied in. open_in_place
  // takes it itself before cutting the file. Held until the file is closed.
  void lock_in_place();
  // Writes an existing regular destination itself without changing its
  // content: for records that wait elsewhere and are copied in at the end.
  // Such a file is never removed, as it still holds the old content until
  // then.
  system_error::Code open_in_place_keeping_content();
  // Writes to standard output's own open file, which the shell has made:
  // in place, and never removed.
  system_error::Code adopt_standard_output();

  std::FILE* stream() const { return stream_; }
  bool in_place() const { return in_place_; }
  // Whether a file of this run is reachable by a name now, and must be
  // removed if the process is interrupted.
  bool named() const;
  RemovalTarget removal_target() const;

  // For a new file: what publish() needs once the stream is closed: the
  // records flushed, and on POSIX the destination's mode and a second
  // descriptor that keeps the file (and a named one's lock) beyond its
  // stream. Nothing to do in place.
  system_error::Code prepare_publish();
  // Puts everything written on stable storage: fsync (FlushFileBuffers) of a
  // regular file or a block device, new or written in place, standard
  // output's file included; nothing for a terminal, a pipe or another
  // device, which keep nothing. Call after prepare_publish, before
  // close_stream.
  system_error::Code flush_data();
  // After publish(): puts the name on stable storage, where publish() or
  // the in-place open made or changed one: fsync of the directory (on
  // Windows, a flush of the file that ReplaceFileW put in place; a move is
  // written through already).
  system_error::Code flush_name();
  // Closes the stream; fails with the code of the last write or the close.
  system_error::Code close_stream();
  // Puts the new file in the destination's place in one step, after checking
  // that the name still leads to the file opened at the start (or still to
  // nothing). A file without a name is linked straight to a name that does
  // not exist; over an existing file it is first linked under a temporary
  // name, as only a rename can replace one, by a child process that a kill
  // of kestrin does not stop. A named temporary file takes a name that does
  // not exist only if it still does not. Where the system refuses to rename
  // over the destination (EBUSY: a file mounted over its name), the records
  // are copied into it, as into a file written in place whose records
  // waited.
  system_error::Code publish();
  // Closes and removes what this run created, as described above.
  void discard();
  // After a failed publish(): whether the destination was cut (see publish).
  bool destination_cut() const { return cut_; }

 private:
  bool exists_ = false;
  bool regular_ = true;
  bool in_place_ = false;
  bool published_ = false;
  bool cut_ = false;
  std::FILE* stream_ = nullptr;
};

// The same on every platform: through the C library alone.
inline system_error::Code OutputFile::close_stream() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (!stream) return {};
  // A write that failed left its error code behind; closing keeps it unless
  // closing fails too, with a code of its own.
  const bool failed = std::ferror(stream) != 0;
  const int write_error = errno;
  if (std::fclose(stream) != 0) return {errno != 0 ? errno : EIO};
  if (failed) return {write_error != 0 ? write_error : EIO};
  return {};
}

}  // namespace kestrin::platform::files
