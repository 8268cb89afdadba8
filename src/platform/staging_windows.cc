// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Windows has no unnamed files: the private file lies in the temporary
// directory (TMP, TEMP) under a name of its own, open to no other process,
// and the system deletes it when its handle closes, as the process ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <new>

#include "platform/staging.h"
#include "platform/windows_calls.h"

namespace kestrin::platform::staging {

namespace {

// The code of the C runtime call that has just failed.
int last_error() { return _doserrno ? static_cast<int>(_doserrno) : ERROR_WRITE_FAULT; }

}  // namespace

StagedRecords::~StagedRecords() {
  if (stream_) std::fclose(stream_);
}

int StagedRecords::create_private_file() {
  wchar_t directory[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return static_cast<int>(GetLastError());
  if (GetTempFileNameW(directory, L"kst", 0, path) == 0) {
    return static_cast<int>(GetLastError());
  }
  const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    DeleteFileW(path);
    return static_cast<int>(error);
  }
  stream_ = windows::stream_of(file, _O_RDWR, "w+b");
  if (!stream_) return ERROR_NOT_ENOUGH_MEMORY;
  // The pipeline writes whole blocks: no buffer of the stream's own.
  std::setvbuf(stream_, nullptr, _IONBF, 0);
  // Without its last separator, as a name is shown.
  const int wide = static_cast<int>(length > 1 ? length - 1 : length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, directory, wide, nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    directory_.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, directory, wide, directory_.data(), size, nullptr, nullptr);
  }
  return 0;
}

int StagedRecords::create_in_memory() { return ERROR_NOT_SUPPORTED; }

int StagedRecords::copy_into(std::FILE* destination, bool& touched) {
  touched = false;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) ||
      std::fseek(stream_, 0, SEEK_SET) != 0) {
    return last_error();
  }
  if (std::fflush(destination) != 0 || _chsize_s(_fileno(destination), 0) != 0) {
    return last_error();
  }
  touched = true;
  if (std::fseek(destination, 0, SEEK_SET) != 0) return last_error();
  constexpr std::size_t usual_buffer = std::size_t{256} << 10;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[usual_buffer]);
  char small_buffer[4096];
  char* const bytes = buffer ? buffer.get() : small_buffer;
  const std::size_t capacity = buffer ? usual_buffer : sizeof small_buffer;
  for (;;) {
    const std::size_t got = std::fread(bytes, 1, capacity, stream_);
    if (got == 0) return std::ferror(stream_) ? last_error() : 0;
    if (std::fwrite(bytes, 1, got, destination) != got) return last_error();
  }
}

}  // namespace kestrin::platform::staging
