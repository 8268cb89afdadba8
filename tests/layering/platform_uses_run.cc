// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Must not compile: the platform layer uses nothing of the run.
#include "run/messages.h"
