// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Why a call to the system failed, kept from the moment of the failure until
// the run tells the user. One implementation of the text per platform.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kestrin::platform::system_error {

// errno on POSIX; on Windows the system's own error code, which the C
// runtime keeps beside errno in _doserrno. 0: no system error. What the
// platform's calls that can fail return: a result no caller may drop.
struct [[nodiscard]] Code {
  long value = 0;
  // Whether there was a failure.
  explicit operator bool() const { return value != 0; }
};

// The code of the call that has just failed on this thread: take it at once,
// before anything else can change it.
inline Code last() {
#if defined(_WIN32)
  return {static_cast<long>(_doserrno)};
#else
  return {errno};
#endif
}

// The code for "this is a directory", where opening one does not fail.
Code is_a_directory();

// The code for "out of memory", where an allocation fails without one.
Code out_of_memory();

// The code for "no such file", for a name that leads nowhere at all (the
// empty name).
Code no_such_file();

// The system's text for the code, without a line end: strerror, or on
// Windows FormatMessageW, as code page 932 bytes.
std::string reason(Code code);

// reason(out_of_memory()), in storage of its own: for when not even the
// memory for that text can be had.
std::string_view out_of_memory_reason();

}  // namespace kestrin::platform::system_error
