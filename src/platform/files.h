// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the conversion run needs of files: opening, creating and removing
// them by name, and what it must know beyond reading and writing them. One
// implementation per platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kestrin::platform::files {

// A file name in the form the platform's file functions take. On Windows the
// UTF-16 name, so that any name the file system holds can be opened, whatever
// the code pages; elsewhere the bytes exactly as typed.
#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeName = const NativeChar*;

// Opens for reading in binary mode; null when that fails.
std::FILE* open_for_reading(NativeName name);

// Whether anything exists under the name, readable or not.
bool exists(NativeName name);

// Whether the open stream is a directory, which holds no data.
bool is_directory(std::FILE* stream);

// Whether the open stream is a device other than a terminal (/dev/null,
// NUL), which holds nothing that could be read back.
bool is_device_other_than_terminal(std::FILE* stream);

// What shows that a regular file was written to: its size and the time of
// its last modification, as finely as the system keeps it.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_fraction = 0;  // nanoseconds, or 100 ns on Windows
  bool operator==(const FileVersion&) const = default;
};

// The version of the open stream when it is a regular file; nothing for
// pipes, devices and the like, whose size is not known in advance.
std::optional<FileVersion> regular_file_version(std::FILE* stream);

// Whether the name denotes the file open as `stream`, so that creating it
// would truncate that file.
bool names_open_file(NativeName name, std::FILE* stream);

// Whether the name denotes a directory, which cannot be created as a file.
bool names_directory(NativeName name);

// Standard output as a binary stream of its own, writing to the same open
// file: for records that go where standard output goes. Null on failure.
std::FILE* open_standard_output();

// Where the run's own named file lies, for removal by a signal handler: the
// name and the identity that name must still have.
#if defined(_WIN32)
struct RemovalTarget {
  std::wstring name;  // full path; the file is open with shared delete access
};
#else
struct RemovalTarget {
  int directory = -1;  // AT_FDCWD, or a descriptor of the directory
  std::string name;    // relative to `directory`
  std::uint64_t device = 0, inode = 0;
};
#endif

// The file an output is written to. Either a new file made beside the
// destination, which takes the destination's place only at publish(), or the
// destination itself, written in place. The destination is found by opening
// the name for writing as it stands, so the system's checks (permissions,
// protected symlinks) decide as for any writer; its directory and name are
// taken from the opened file, not from a symlink's text. Until publish(),
// nothing under the name changes but what writing in place does. Closing
// without publish() removes the new file, and an in-place file only when the
// name still leads to it.
class OutputFile {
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
  // when the directory may not be written or the owner cannot be kept.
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
#if !defined(_WIN32)
  // Closes and removes the new file only, keeping the destination open.
  void drop_replacement();
#endif
#if defined(_WIN32)
  std::wstring name_, directory_, base_, temporary_;
  void* destination_ = nullptr;  // HANDLE
#else
  std::string name_, directory_name_, base_, temporary_;
  std::string in_place_name_;  // the path to a file written in place, links followed
  int directory_ = -1;
  int destination_ = -1;
  int held_ = -1;             // keeps an unnamed file while its stream closes
  int guard_ = -1;            // kept open while a named temporary file may be left
  std::uint64_t device_ = 0, inode_ = 0;            // the destination
  std::uint64_t new_device_ = 0, new_inode_ = 0;    // the file written
  unsigned mode_ = 0, owner_ = 0, group_ = 0;
  bool fifo_ = false;         // a FIFO without a reader yet
  bool dangling_ = false;     // a symlink that leads nowhere yet
  bool unnamed_ = false;      // the new file has no name yet
#endif
  bool exists_ = false;
  bool regular_ = true;
  bool in_place_ = false;
  bool published_ = false;
  std::FILE* stream_ = nullptr;
};

}  // namespace kestrin::platform::files
