// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The Intel HEX encoder: record lines and checksums. Pure functions, no I/O.
#pragma once

namespace kestrin::ihex {}  // namespace kestrin::ihex
