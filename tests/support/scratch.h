// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <sys/stat.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace kestrin::testing {

class ScratchDirectory {
 public:
  // In the system's directory for temporary files, or in `parent`.
  ScratchDirectory();
  explicit ScratchDirectory(const std::string& parent);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// What lstat says of the path; all zero where it fails.
struct stat status_of(const std::string& path);
// What a directory holds: every entry by its name below the directory, a
// regular file with its bytes, a directory as "(directory)", anything else
// as "(not a regular file)".
// Taken before and after a run, it shows what the run made, changed or
// removed.
struct DirectoryState {
  std::map<std::string, std::string> entries;
  bool operator==(const DirectoryState&) const = default;
};
DirectoryState directory_state(const ScratchDirectory& directory);
// Names, sizes and the first bytes of each file: inputs may be large.
void PrintTo(const DirectoryState& state, std::ostream* out);

// The names of the entries of a directory.
std::set<std::string> names_in(const std::string& directory);
// The names of every file below `directory`, relative to it, those in its
// subdirectories included; a name that vanishes while they are listed is
// left out.
std::set<std::string> names_below(const std::string& directory);

// Pseudo-random bytes, the same for the same seed.
std::string random_bytes(std::size_t size, unsigned seed);

// Random bytes named in a table of cases by their size and seed, and made
// only by the test that uses them: every process of a test program builds
// its tables at start.
struct RandomBytes {
  std::size_t size = 0;
  unsigned seed = 0;
  std::string bytes() const { return random_bytes(size, seed); }
};

}  // namespace kestrin::testing
