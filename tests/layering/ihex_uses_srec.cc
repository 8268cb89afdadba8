// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Must not compile: the Intel HEX encoder uses nothing of kestrin.
#include "srec/records.h"
