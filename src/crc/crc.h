// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The CRCs that bootloaders check, computed over blocks of bytes.
#pragma once

namespace kestrin::crc {}  // namespace kestrin::crc
