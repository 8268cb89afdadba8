// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the Windows sources of files share: a file's identity by its handle.
#pragma once

#include <windows.h>

namespace kestrin::platform::windows {

inline bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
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

}  // namespace kestrin::platform::windows
