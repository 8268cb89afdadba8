#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/files.h"

namespace kestrin::files {

namespace {

bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
  return handle != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(handle, &information) != 0;
}

}  // namespace

std::FILE* open_for_reading(NativeName name) { return _wfopen(name, L"rb"); }

std::FILE* create_for_writing(NativeName name) { return _wfopen(name, L"wb"); }

bool remove(NativeName name) { return _wremove(name) == 0; }

bool exists(NativeName name) {
  return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(std::FILE* stream) {
  struct _stat64 facts;
  return _fstat64(_fileno(stream), &facts) == 0 && (facts.st_mode & _S_IFDIR);
}

std::optional<std::uint64_t> regular_file_size(std::FILE* stream) {
  struct _stat64 facts;
  if (_fstat64(_fileno(stream), &facts) != 0 || !(facts.st_mode & _S_IFREG)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(facts.st_size);
}

// Files have no inode numbers here; the volume and the file index say the same.
bool names_open_file(NativeName name, std::FILE* stream) {
  const HANDLE named = CreateFileW(
      name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION named_information, open_information;
  const bool same =
      identity_of(named, named_information) &&
      identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))),
                  open_information) &&
      named_information.dwVolumeSerialNumber == open_information.dwVolumeSerialNumber &&
      named_information.nFileIndexHigh == open_information.nFileIndexHigh &&
      named_information.nFileIndexLow == open_information.nFileIndexLow;
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}

bool names_directory(NativeName name) {
  const DWORD attributes = GetFileAttributesW(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::FILE* open_standard_output() {
  const int descriptor = _dup(_fileno(stdout));
  if (descriptor < 0) return nullptr;
  _setmode(descriptor, _O_BINARY);
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (!stream) _close(descriptor);
  return stream;
}

}  // namespace kestrin::files
