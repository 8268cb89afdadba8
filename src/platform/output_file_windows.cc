// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cwchar>

#include "platform/output_file.h"
#include "platform/windows_calls.h"

namespace kestrin::platform::files {

using windows::identity_of;
using windows::same_file;

namespace {

// Standard output as a binary stream of its own, writing to the same open
// file: for records that go where standard output goes. Null on failure.
std::FILE* open_standard_output() {
  const int descriptor = _dup(_fileno(stdout));
  if (descriptor < 0) return nullptr;
  _setmode(descriptor, _O_BINARY);
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (!stream) _close(descriptor);
  return stream;
}

// Marks the file to be deleted as its last handle closes, or clears that.
bool delete_on_close(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Waits for, then takes, the lock that runs writing one file in place take
// in turn: one byte far past any data, so that the lock, which Windows
// enforces on the bytes it covers, keeps no reader or writer from the data.
// Released as the handle closes.
void lock_for_rewrite(HANDLE file) {
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

// A C stream that writes the destination in place through its handle. The
// stream then owns the handle, and `destination` is null; where no
// descriptor can be made the handle stays in `destination`, where no stream
// can it is closed.
[[nodiscard]] system_error::Code stream_over_destination(HANDLE& destination,
                                                         std::FILE*& stream) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(destination), _O_BINARY | _O_WRONLY);
  if (fd < 0) return {ERROR_TOO_MANY_OPEN_FILES};
  destination = nullptr;
  stream = _fdopen(fd, "wb");
  if (!stream) {
    _close(fd);
    return {ERROR_NOT_ENOUGH_MEMORY};
  }
  return {};
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

system_error::Code OutputFile::open_destination(NativeName name) {
  name_ = name;
  // Opened as any writer would open it, creating nothing; a read-only file
  // is refused here.
  const HANDLE file = CreateFileW(name, GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring path = name_;
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return {static_cast<long>(error)};
  } else {
    exists_ = true;
    destination_ = file;
    regular_ = GetFileType(file) == FILE_TYPE_DISK;
    if (!regular_) return {};
    // The file as the system resolved the name, links followed. Where that
    // cannot be told, the name may lead elsewhere (wine's Z:\dev\stdout, a
    // symlink to /proc/self/fd/1): it is written in place, never renamed
    // over.
    wchar_t resolved[32768];
    const DWORD length = GetFinalPathNameByHandleW(file, resolved, 32768, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 32768) return {};
    path.assign(resolved, length);
  }
  const std::size_t separator = path.find_last_of(L"\\/:");
  directory_ = separator == std::wstring::npos ? L"" : path.substr(0, separator + 1);
  base_ = separator == std::wstring::npos ? path : path.substr(separator + 1);
  return {};
}

OutputFile::Creation OutputFile::create_replacement(system_error::Code& error) {
  if (!regular_ || base_.empty()) return Creation::in_place_needed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Of a fixed length, whatever the destination's: a name at the file
    // system's limit still has room beside it.
    wchar_t name[64];
    std::swprintf(name, 64, L".kestrin.%08lx.%04x.tmp", GetCurrentProcessId(),
                  static_cast<unsigned>(GetTickCount() + attempt * 7919) & 0xFFFF);
    temporary_ = directory_ + name;
    // Shared delete access: the interruption handler may delete it while open.
    const HANDLE file = CreateFileW(temporary_.c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD refused = GetLastError();
      if (refused == ERROR_FILE_EXISTS || refused == ERROR_ALREADY_EXISTS) continue;
      temporary_.clear();
      if (refused == ERROR_ACCESS_DENIED) return Creation::in_place_needed;
      error = {static_cast<long>(refused)};
      return Creation::failed;
    }
    // Deleted by the system as its last handle closes, should the process
    // end in any way before publish(): a second handle keeps it while the
    // stream closes.
    HANDLE held = nullptr;
    if (delete_on_close(file, true) &&
        DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &held, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      held_ = held;
    } else {
      delete_on_close(file, false);
    }
    stream_ = windows::stream_of(file, _O_WRONLY, "wb");
    if (!stream_) {
      discard();
      error = {ERROR_TOO_MANY_OPEN_FILES};
      return Creation::failed;
    }
    return Creation::created;
  }
  temporary_.clear();
  error = {ERROR_FILE_EXISTS};
  return Creation::failed;
}

system_error::Code OutputFile::open_in_place() {
  in_place_ = true;
  if (destination_ && regular_) {
    // Another run writing it in place finishes before it is cut.
    lock_for_rewrite(destination_);
    if (!SetEndOfFile(destination_)) return {static_cast<long>(GetLastError())};
    return stream_over_destination(destination_, stream_);
  }
  if (destination_) {
    CloseHandle(destination_);
    destination_ = nullptr;
  }
  stream_ = _wfopen(name_.c_str(), L"wb");
  // The C runtime keeps the system's own code beside errno.
  return {stream_ ? 0 : static_cast<long>(_doserrno)};
}

void OutputFile::lock_in_place() {
  if (in_place_ && regular_ && stream_) {
    lock_for_rewrite(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_))));
  }
}

system_error::Code OutputFile::open_in_place_keeping_content() {
  if (!destination_ || !regular_) return {ERROR_INVALID_PARAMETER};
  in_place_ = true;
  // The destination is no file of this run's: nothing here ever removes it.
  published_ = true;
  return stream_over_destination(destination_, stream_);
}

system_error::Code OutputFile::adopt_standard_output() {
  in_place_ = true;
  regular_ = false;  // not this run's file: never removed
  stream_ = open_standard_output();
  return {stream_ ? 0 : static_cast<long>(GetLastError())};
}

bool OutputFile::named() const { return !in_place_ && !temporary_.empty() && !published_; }

RemovalTarget OutputFile::removal_target() const {
  // Opened with shared delete access, the file can be deleted while open:
  // no handle to close first, and none that could be stale once the stream
  // is closed.
  return {temporary_};
}

system_error::Code OutputFile::prepare_publish() {
  if (in_place_) return {};
  return {std::fflush(stream_) == 0 ? 0 : static_cast<long>(_doserrno)};
}

system_error::Code OutputFile::publish() {
  if (in_place_) {
    published_ = true;
    return {};
  }
  if (held_) {
    // The new file stays once its last handle closes; until it is in place,
    // a failure or an interruption removes it by its name. Cleared first, as
    // a file to be deleted cannot be opened by its name.
    const bool kept = delete_on_close(held_, false);
    const DWORD error = GetLastError();
    CloseHandle(held_);
    held_ = nullptr;
    if (!kept) return {static_cast<long>(error)};
  }
  const std::wstring target = directory_ + base_;
  // The name must still lead to the file opened at the start (the same
  // volume and file index; a link put there meanwhile is not followed).
  if (exists_) {
    const HANDLE now = CreateFileW(target.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr);
    BY_HANDLE_FILE_INFORMATION information;
    const bool same =
        same_file(now, static_cast<HANDLE>(destination_)) && identity_of(now, information);
    if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
    if (!same) return {ERROR_FILE_EXISTS};
    // ReplaceFileW keeps the replaced file's attributes; given to the new
    // file as well, they stay where a file system (or wine) only renames.
    constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = information.dwFileAttributes & kept_attributes;
    SetFileAttributesW(temporary_.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
  }
  if (destination_) {
    CloseHandle(destination_);
    destination_ = nullptr;
  }
  if (!exists_) {
    // Still nothing there: a file made meanwhile is not replaced.
    if (!MoveFileExW(temporary_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return {static_cast<long>(GetLastError())};
    }
  } else if (!ReplaceFileW(target.c_str(), temporary_.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    // The replaced file keeps its attributes, security and streams; the new
    // one brings only its data. Where that fails, the replaced file is gone
    // already (ERROR_UNABLE_TO_MOVE_REPLACEMENT, as no backup is asked for)
    // or both files are as they were (the file system or the rights refuse
    // it): the plain rename still puts the new file in place.
    const DWORD error = GetLastError();
    if (!MoveFileExW(temporary_.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {static_cast<long>(error)};
    }
  }
  published_ = true;
  return {};
}

system_error::Code OutputFile::flush_data() {
  if (!stream_) return {};
  if (std::fflush(stream_) != 0) return {static_cast<long>(ERROR_WRITE_FAULT)};
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
  if (file == INVALID_HANDLE_VALUE) return {static_cast<long>(ERROR_INVALID_HANDLE)};
  // A console, a pipe or NUL keeps nothing.
  if (GetFileType(file) != FILE_TYPE_DISK) return {};
  if (FlushFileBuffers(file)) return {};
  return {static_cast<long>(GetLastError())};
}

system_error::Code OutputFile::flush_name() {
  // A new name came by MoveFileExW, written through; ReplaceFileW has no
  // such flag: a flush of the file now under the name writes its metadata,
  // and with it the volume's log of the replacement.
  if (in_place_ || !exists_) return {};
  const std::wstring target = directory_ + base_;
  const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {static_cast<long>(GetLastError())};
  const bool flushed = FlushFileBuffers(file) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (flushed) return {};
  return {static_cast<long>(error)};
}

void OutputFile::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  // A new file still marked goes with its last handle.
  if (held_) CloseHandle(held_);
  held_ = nullptr;
  if (named()) DeleteFileW(temporary_.c_str());
  temporary_.clear();
  published_ = true;
  if (destination_) CloseHandle(destination_);
  destination_ = nullptr;
}

}  // namespace kestrin::platform::files
