// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Must not compile: the encoder uses nothing of the platform layer.
#include "platform/files.h"
