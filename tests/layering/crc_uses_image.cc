// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Must not compile: the CRCs use nothing of kestrin.
#include "image/elf.h"
