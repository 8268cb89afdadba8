// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// How the platform's file functions take a file name.
#pragma once

namespace kestrin::platform::files {

// A file name in the form the platform's file functions take. On Windows the
// UTF-16 name, so that any name the file system holds can be opened, whatever
// the code pages; elsewhere the bytes exactly as typed.
#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeName = const NativeChar*;

}  // namespace kestrin::platform::files
