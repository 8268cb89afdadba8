// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What OutputFile keeps on Windows, and where its interruption handler finds
// the run's named file. Internal to the platform's files.
#pragma once

#include <string>

namespace kestrin::platform::files {

// Where the run's own named file lies, for removal by the interruption
// handler.
struct RemovalTarget {
  std::wstring name;  // full path; the file is open with shared delete access
};

struct OutputFileState {
  std::wstring name_, directory_, base_, temporary_;
  void* destination_ = nullptr;  // HANDLE
  // A second handle of the new file, which the system deletes when its last
  // handle closes (however the process ends) until publish() clears that.
  void* held_ = nullptr;  // HANDLE
};

}  // namespace kestrin::platform::files
