// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cwchar>

#include "platform/files.h"
#include "platform/windows_calls.h"

namespace kestrin::platform::files {

using windows::identity_of;
using windows::same_file;

// Answers what the program asks about files on Windows, by name or by open stream. A stream's
// FILE* gives its descriptor through _fileno and, where Win32 must be asked, the HANDLE behind it
// through _get_osfhandle; that handle stays the stream's own and is not closed here. Answers about
// a name hold only for the moment of the call, and no state is kept between calls.
std::FILE* open_for_reading(NativeName name) { return _wfopen(name, L"rb"); }

// Opening a pipe by its name does not wait here.
std::FILE* open_for_reading_at_once(NativeName name) { return open_for_reading(name); }

// No signal interrupts a read here.
std::optional<std::size_t> read_input(std::FILE* in, void* buffer, std::size_t capacity) {
  const std::size_t got = std::fread(buffer, 1, capacity, in);
  // A short count means either the end or an error, and only ferror tells which. With a capacity
  // of 100, 40 bytes and then the end give 40; 40 bytes and then an error give nothing. An empty
  // file gives 0, not nothing.
  if (got == capacity || !std::ferror(in)) return got;
  return std::nullopt;
}

bool exists(NativeName name) {
  return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(std::FILE* stream) {
  struct _stat64 facts;
  return _fstat64(_fileno(stream), &facts) == 0 && (facts.st_mode & _S_IFDIR);
}

bool is_device_other_than_terminal(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode;
  // A console and a device such as NUL are both FILE_TYPE_CHAR; GetConsoleMode succeeds for the
  // console alone.
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode) == 0;
}

std::optional<FileVersion> regular_file_version(std::FILE* stream) {
  struct _stat64 facts;
  if (_fstat64(_fileno(stream), &facts) != 0 || !(facts.st_mode & _S_IFREG)) {
    return std::nullopt;
  }
  // The last write and change times in 100 ns steps and the file's
  // identity, where the handle gives them.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  // Parts the system does not give stay 0, and the version then rests on the others.
  std::uint64_t written = 0;
  std::uint64_t changed = 0;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  BY_HANDLE_FILE_INFORMATION information;
  if (identity_of(handle, information)) {
    written = std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
              information.ftLastWriteTime.dwLowDateTime;
    volume = information.dwVolumeSerialNumber;
    index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  }
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0) {
    changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  }
  // 10000000 steps of 100 ns make a second: 25000000 becomes 2 seconds and a rest of 5000000,
  // still in 100 ns steps.
  return FileVersion{static_cast<std::uint64_t>(facts.st_size),
                     static_cast<std::int64_t>(written / 10000000),
                     static_cast<std::int64_t>(written % 10000000),
                     static_cast<std::int64_t>(changed / 10000000),
                     static_cast<std::int64_t>(changed % 10000000),
                     volume,
                     index};
}

bool names_open_file(NativeName name, std::FILE* stream) {
  // Access 0 asks for no reading or writing, and backup semantics let a directory be opened too.
  const HANDLE named = CreateFileW(
      name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool same =
      same_file(named, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}

bool names_directory(NativeName name) {
  const DWORD attributes = GetFileAttributesW(name);
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would make a missing
  // name a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace kestrin::platform::files
