// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Must not compile: the image model reads files only through its own interface.
#include "platform/files.h"
