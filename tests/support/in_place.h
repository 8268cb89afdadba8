// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// An existing output that the program, run where file modes bind, may write
// but not replace, so that it writes it in place; and the ways its records
// wait before they are copied into it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/scratch.h"

namespace kestrin::testing {

inline const std::string old_in_place_bytes = "S0 the records of an earlier run\n";

// Where the records wait until the conversion has succeeded: an unnamed
// private file, one that had a name for a moment (no unnamed files), the
// same copied by reading and writing (no copy_file_range), or memory (no
// private file can be made, as TMPDIR does not exist).
struct StagingPath {
  std::string name;
  std::vector<std::string> steering;
  bool private_directory = true;
};

inline const std::vector<StagingPath> staging_paths = {
    {"PrivateFile", {}},
    {"NamedForAMoment", {"KESTRIN_TEST_REFUSE_UNNAMED=1"}},
    {"CopiedByReading", {"KESTRIN_TEST_NO_COPY_FILE_RANGE=1"}},
    {"Memory", {}, false}};

inline void PrintTo(const StagingPath& path, std::ostream* out) { *out << path.name; }

// Why the output is written in place: its directory may not be written, or
// its group cannot be kept (a file of nobody's in root's group, where the
// tests run as root; otherwise the runner's own file, which is replaced).
enum class InPlaceReason { read_only_directory, owner_cannot_be_kept };

inline const std::vector<InPlaceReason> in_place_reasons = {InPlaceReason::read_only_directory,
                                                            InPlaceReason::owner_cannot_be_kept};

inline std::string reason_name(InPlaceReason reason) {
  return reason == InPlaceReason::read_only_directory ? "ReadOnlyDirectory" : "OwnerCannotBeKept";
}

inline void PrintTo(InPlaceReason reason, std::ostream* out) { *out << reason_name(reason); }

struct InPlaceOutput {
  std::string name;       // as given to the program, relative to the scratch directory
  std::string path;       // the output's full path
  std::string directory;  // the output's directory
  std::string temporary;  // TMPDIR of the run, empty or missing afterwards
  // TMPDIR, the preloaded library and its steering.
  std::vector<std::string> environment;
};

// Makes the scratch directory reachable, with the output holding
// old_in_place_bytes where the program may write but not replace it. The
// input files the test writes must be made readable (0644).
inline InPlaceOutput prepare_in_place_output(const ScratchDirectory& scratch,
                                             InPlaceReason reason, const StagingPath& path,
                                             std::vector<std::string> steering = {}) {
  InPlaceOutput output;
  if (reason == InPlaceReason::read_only_directory) {
    ::chmod(scratch.path().c_str(), 0755);
    ::mkdir((scratch / "locked").c_str(), 0755);
    output.name = "locked/OUT.MOT";
    output.directory = scratch / "locked";
  } else {
    ::chmod(scratch.path().c_str(), 0777);
    output.name = "OUT.MOT";
    output.directory = scratch.path();
  }
  output.path = scratch / output.name;
  write_file(output.path, old_in_place_bytes);
  ::chmod(output.path.c_str(), reason == InPlaceReason::read_only_directory ? 0666 : 0664);
  if (reason == InPlaceReason::owner_cannot_be_kept && ::geteuid() == 0) {
    if (::chown(output.path.c_str(), unprivileged_user(), 0) != 0) ADD_FAILURE() << "chown";
  }
  if (reason == InPlaceReason::read_only_directory) ::chmod(output.directory.c_str(), 0555);
  output.temporary = scratch / (path.private_directory ? "tmp" : "missing");
  if (path.private_directory) {
    ::mkdir(output.temporary.c_str(), 0777);
    ::chmod(output.temporary.c_str(), 0777);
  }
  steering.insert(steering.end(), path.steering.begin(), path.steering.end());
  steering.push_back("TMPDIR=" + output.temporary);
  output.environment =
      with_preloaded_library(steering, preloaded_library_where_modes_bind(scratch));
  return output;
}

// The names in a directory but the program's own copy, which
// run_kestrin_where_modes_bind places there.
inline std::set<std::string> names_beside_the_program(const std::string& directory) {
  std::set<std::string> names;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(directory, missing)) {
    names.insert(entry.path().filename().string());
  }
  names.erase("kestrin");
  return names;
}

}  // namespace kestrin::testing
