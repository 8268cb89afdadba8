// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "platform/read_back.h"
#include "platform/windows_calls.h"

namespace kestrin::platform::read_back {

namespace {

HANDLE handle_of(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

std::FILE* reopen_for_reading(std::FILE* stream) {
  HANDLE file = ReOpenFile(handle_of(stream), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  // A file that shares nothing (the private file where records wait) is
  // read through a second handle of the run's own, where the first one may
  // read.
  if (file == INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), handle_of(stream), GetCurrentProcess(), &file,
                       GENERIC_READ, FALSE, 0)) {
    file = INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) {
    // Where the caller takes the reason from.
    _doserrno = static_cast<unsigned long>(GetLastError());
    return nullptr;
  }
  std::FILE* const read = windows::stream_of(file, _O_RDONLY, "rb");
  if (!read) _doserrno = ERROR_TOO_MANY_OPEN_FILES;
  return read;
}

std::optional<std::uint64_t> size_of(std::FILE* stream, int& error) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(stream), &size)) {
    error = static_cast<int>(GetLastError());
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::size_t> read_at(std::FILE* stream, void* buffer, std::size_t size,
                                   std::uint64_t offset, int& error) {
  const HANDLE file = handle_of(stream);
  std::size_t got = 0;
  while (got < size) {
    OVERLAPPED at{};
    const std::uint64_t where = offset + got;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(size - got > (1u << 30) ? (1u << 30) : size - got);
    DWORD read = 0;
    if (!ReadFile(file, static_cast<char*>(buffer) + got, want, &read, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      error = static_cast<int>(code);
      return std::nullopt;
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

// Windows reads the output back through read_at.
const char* map(std::FILE*, std::size_t) { return nullptr; }
void unmap(const char*, std::size_t) {}

std::optional<std::uint64_t> position(std::FILE* stream) {
  if (GetFileType(handle_of(stream)) != FILE_TYPE_DISK) return std::nullopt;
  const __int64 at = _telli64(_fileno(stream));
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

// A device (NUL, CON) or a pipe, which _wstat64 does not tell from a file.
bool names_special_file(files::NativeName name) {
  const HANDLE file = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool is_regular_file(std::FILE* stream) {
  return GetFileType(handle_of(stream)) == FILE_TYPE_DISK;
}

}  // namespace kestrin::platform::read_back
