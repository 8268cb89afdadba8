// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The file an output is written to, and where a signal handler finds it to
// remove it. One implementation per platform.
#pragma once

#include <cerrno>
#include <cstdio>

#include "platform/native_name.h"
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
  // truncating anything and without waiting for a FIFO's reader. Returns 0,
  // or the error code (errno, or a Windows error) when it may not be written.
  int open_destination(NativeName name);
  bool destination_exists() const { return exists_; }
  // A regular file (or nothing yet): anything else is a device, a FIFO or the
  // like, which is only ever written in place.
  bool destination_is_regular() const { return regular_; }

  enum class Creation { created, in_place_needed, failed };
  // Creates the new file in the destination's directory: unnamed where the
  // system allows, else under a unique temporary name; readable by the owner
  // only until publish(), and owned as the destination is. `in_place_needed`
  // when the directory may not be written or the owner cannot be kept;
  // `failed` leaves the error code in errno (a Windows error on Windows).
  Creation create_replacement();
  // Writes the destination itself: truncates a regular file, creates a
  // missing one (through a dangling symlink too, as a plain open would).
  // Returns 0 or the error code.
  int open_in_place();
  // Writes an existing regular destination itself without changing its
  // content: for records that wait elsewhere and are copied in at the end.
  // Such a file is never removed, as it still holds the old content until
  // then. Returns 0 or the error code.
  int open_in_place_keeping_content();
  // Writes to standard output's own open file, which the shell has made:
  // in place, and never removed. Returns 0 or the error code.
  int adopt_standard_output();

  std::FILE* stream() const { return stream_; }
  bool in_place() const { return in_place_; }
  // Whether a file of this run is reachable by a name now, and must be
  // removed if the process is interrupted.
  bool named() const;
  RemovalTarget removal_target() const;

  // For a new file: gives it the destination's mode and, where it has no
  // name yet, keeps it open for publish(). Returns 0 or the error code.
  // Nothing to do in place.
  int prepare_publish();
  // Closes the stream; 0 or the error code of the last write or the close.
  int close_stream();
  // Puts the new file in the destination's place in one step, after checking
  // that the name still leads to the file opened at the start (or still to
  // nothing). A file without a name is linked straight to a name that does
  // not exist; over an existing file it is first linked under a temporary
  // name, as only a rename can replace one, by a child process that a kill
  // of kestrin does not stop. A named temporary file takes a name that does
  // not exist only if it still does not. Returns 0 or the error code.
  int publish();
  // Closes and removes what this run created, as described above.
  void discard();

 private:
  bool exists_ = false;
  bool regular_ = true;
  bool in_place_ = false;
  bool published_ = false;
  std::FILE* stream_ = nullptr;
};

// The same on every platform: through the C library alone.
inline int OutputFile::close_stream() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (!stream) return 0;
  // A write that failed left its error code behind; closing keeps it unless
  // closing fails too, with a code of its own.
  const bool failed = std::ferror(stream) != 0;
  const int write_error = errno;
  if (std::fclose(stream) != 0) return errno != 0 ? errno : EIO;
  if (failed) return write_error != 0 ? write_error : EIO;
  return 0;
}

}  // namespace kestrin::platform::files
