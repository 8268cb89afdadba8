// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Compiles beside src/platform, as a quoted include is first looked up beside
// the including file: the include check must reject it.
#pragma once

#include "../platform/files.h"
