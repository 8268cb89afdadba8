// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What StagedRecords keeps on Windows beside the shared fields: nothing, as
// records wait in a file only. Internal to the platform's staging.
#pragma once

namespace kestrin::platform::staging {

struct StagedRecordsState {};

}  // namespace kestrin::platform::staging
