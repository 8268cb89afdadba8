// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Windows console: WriteConsoleW for the texts on a console, _getch for the
// single key (from the console, also when the input is standard input),
// ReadFile at the start of a redirected file (the C runtime's binary read
// for a pipe) for a redirected answer.
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/language.h"
#include "platform/terminal.h"

namespace kestrin::platform::console {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

namespace {

HANDLE handle_of(std::FILE* stream) {
  return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

void write_to_console(HANDLE console, std::string_view utf8) {
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return;
  std::wstring characters(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, characters.data(), length);
  // Line ends as the text stream writes them elsewhere: CR LF.
  std::wstring text;
  text.reserve(characters.size() + 4);
  for (const wchar_t c : characters) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  for (std::size_t done = 0; done < text.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done,
                       static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace

// A console takes UTF-16 characters, whatever its code page. Redirected
// output (a file, a pipe, NUL) has no console mode.
bool shows_characters(std::FILE* stream) { return is_console(handle_of(stream)); }

bool is_console(std::FILE* stream) { return is_console(handle_of(stream)); }

void write_characters(std::string_view utf8, std::FILE* stream) {
  write_to_console(handle_of(stream), utf8);
}

void write_error_bytes(std::string_view line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!is_console(error)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  // The names on the line are code page 932 bytes; the console takes characters.
  const int size = static_cast<int>(line.size());
  const int length = MultiByteToWideChar(932, 0, line.data(), size, nullptr, 0);
  if (length <= 0) return;
  std::wstring characters(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(932, 0, line.data(), size, characters.data(), length);
  const int utf8_size =
      WideCharToMultiByte(CP_UTF8, 0, characters.data(), length, nullptr, 0, nullptr, nullptr);
  if (utf8_size <= 0) return;
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, characters.data(), length, utf8.data(), utf8_size, nullptr,
                      nullptr);
  write_to_console(error, utf8);
}

// The key is read from the console (_getch) when standard input is one. A
// person reads the text: in English where the user's language is not
// Japanese.

namespace {

// Whether both streams are open on the same file: the volume and the file
// id say so, as files have no inode numbers here. A volume serial number of
// 0 says nothing (wine gives it to a handle made from a Unix descriptor, as
// a redirected standard input is): the file id decides alone then. Pipes and
// consoles have no file id.
bool same_file(std::FILE* a, std::FILE* b) {
  FILE_ID_INFO a_id, b_id;
  const auto identify = [](std::FILE* stream, FILE_ID_INFO& id) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0;
  };
  if (!identify(a, a_id) || !identify(b, b_id)) return false;
  const bool same_volume = a_id.VolumeSerialNumber == b_id.VolumeSerialNumber ||
                           a_id.VolumeSerialNumber == 0 || b_id.VolumeSerialNumber == 0;
  return same_volume && std::memcmp(&a_id.FileId, &b_id.FileId, sizeof a_id.FileId) == 0;
}

// Whether the process has a console to take a key from, whatever its
// standard input is.
bool has_console_input() {
  const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  DWORD mode;
  const bool usable = GetConsoleMode(console, &mode) != 0;
  CloseHandle(console);
  return usable;
}

}  // namespace

void show_on_answer_terminal(ConsoleText text, std::FILE* input) {
  if (is_console(GetStdHandle(STD_OUTPUT_HANDLE))) return;
  // Standard input holds the data: the console answers, and shows the
  // question then.
  if (!is_terminal(stdin) && !(same_file(stdin, input) && has_console_input())) return;
  const std::string_view shown =
      language::of_user() == language::Language::english ? text.english : text.utf8;
  if (is_console(GetStdHandle(STD_ERROR_HANDLE))) {
    write_to_console(GetStdHandle(STD_ERROR_HANDLE), shown);
    return;
  }
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  write_to_console(console, shown);
  CloseHandle(console);
}

// The C runtime keeps descriptors 0 to 2 for the standard streams even when
// the process was started without them, and opens files above them: no file
// of the run can land there.
void occupy_closed_standard_streams() {}

std::optional<unsigned char> read_answer_key(std::FILE* input) {
  // Standard input holds the data: the console answers, or nobody.
  const bool input_is_standard_input = same_file(stdin, input);
  if (input_is_standard_input && !has_console_input()) return std::nullopt;
  if (input_is_standard_input || is_terminal(stdin)) {
    // _getch reads the console itself, never standard input. No echo, no
    // Ctrl-C processing; a function or cursor key yields 0 or 0xE0 first,
    // which is no.
    const int key = _getch();
    // What was typed behind the answer is no command for the shell.
    const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      FlushConsoleInputBuffer(console);
      CloseHandle(console);
    }
    return static_cast<unsigned char>(key);
  }
  // Redirected: the first byte of the input, untranslated. A file is read at
  // its start and its position put back, as the caller may share it (a loop
  // of a batch file reading lines from the same file); a pipe has no start
  // to go back to.
  std::clearerr(stdin);
  unsigned char byte;
  const HANDLE input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin)));
  LARGE_INTEGER position;
  if (input_handle != INVALID_HANDLE_VALUE && GetFileType(input_handle) == FILE_TYPE_DISK &&
      SetFilePointerEx(input_handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    OVERLAPPED at_start = {};
    DWORD got = 0;
    const BOOL read = ReadFile(input_handle, &byte, 1, &got, &at_start);
    SetFilePointerEx(input_handle, position, nullptr, FILE_BEGIN);
    if (read && got == 1) return byte;
    if (read || GetLastError() == ERROR_HANDLE_EOF) return std::nullopt;
  }
  _setmode(_fileno(stdin), _O_BINARY);
  if (_read(_fileno(stdin), &byte, 1) == 1) return byte;
  return std::nullopt;
}

}  // namespace kestrin::platform::console
