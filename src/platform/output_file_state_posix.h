// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What OutputFile keeps on a POSIX system, and where its signal handler finds
// the run's named file. Internal to the platform's files.
#pragma once

#include <cstdint>
#include <string>

namespace kestrin::platform::files {

// Where the run's own named file lies, for removal by a signal handler: the
// name and the identity that name must still have.
struct RemovalTarget {
  int directory = -1;  // AT_FDCWD, or a descriptor of the directory
  std::string name;    // relative to `directory`
  std::uint64_t device = 0, inode = 0;
};

struct OutputFileState {
  std::string name_, directory_name_, base_, temporary_;
  std::string in_place_name_;  // the path to a file written in place, links followed
  int directory_ = -1;
  int destination_ = -1;
  int held_ = -1;             // keeps the new file (and its lock) while its stream closes
  int guard_ = -1;            // kept open while a named temporary file may be left
  std::uint64_t device_ = 0, inode_ = 0;            // the destination
  std::uint64_t new_device_ = 0, new_inode_ = 0;    // the file written
  unsigned mode_ = 0, owner_ = 0, group_ = 0;
  bool fifo_ = false;         // a FIFO without a reader yet
  bool dangling_ = false;     // a symlink that leads nowhere yet
  bool unnamed_ = false;      // the new file has no name yet
  bool own_in_place_ = false; // the file written in place was made by this run
};

}  // namespace kestrin::platform::files
