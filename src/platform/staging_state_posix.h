// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What StagedRecords keeps on a POSIX system: the buffer of records that
// wait in memory where no file in memory can be made. Internal to the
// platform's staging.
#pragma once

#include <cstddef>

namespace kestrin::platform::staging {

struct StagedRecordsState {
  char* memory_ = nullptr;
  std::size_t memory_size_ = 0;
};

}  // namespace kestrin::platform::staging
