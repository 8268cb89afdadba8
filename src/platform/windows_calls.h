// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the Windows sources share of files: a file's identity by its handle,
// and a C stream over a handle.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace kestrin::platform::windows {

[[nodiscard]] inline bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
  return handle != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(handle, &information) != 0;
}

// Files have no inode numbers here; the volume and the file index say the same.
inline bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION a_information, b_information;
  return identity_of(a, a_information) && identity_of(b, b_information) &&
         a_information.dwVolumeSerialNumber == b_information.dwVolumeSerialNumber &&
         a_information.nFileIndexHigh == b_information.nFileIndexHigh &&
         a_information.nFileIndexLow == b_information.nFileIndexLow;
}

// A C stream over the handle (opened with `flags` beside _O_BINARY), which
// then owns it; null when none can be made, the handle then closed.
[[nodiscard]] inline std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY | flags);
  std::FILE* stream = fd >= 0 ? _fdopen(fd, mode) : nullptr;
  if (!stream) {
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
  }
  return stream;
}

}  // namespace kestrin::platform::windows
