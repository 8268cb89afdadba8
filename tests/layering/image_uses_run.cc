// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Must not compile: the image model uses nothing of the run.
#include "run/settings.h"
