#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace kestrin::files {

std::FILE* open_for_reading(NativeName name) { return std::fopen(name, "rb"); }

std::FILE* create_for_writing(NativeName name) { return std::fopen(name, "wb"); }

bool remove(NativeName name) { return std::remove(name) == 0; }

bool exists(NativeName name) {
  struct stat facts;
  return ::stat(name, &facts) == 0;
}

bool is_directory(std::FILE* stream) {
  struct stat facts;
  return ::fstat(fileno(stream), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::optional<std::uint64_t> regular_file_size(std::FILE* stream) {
  struct stat facts;
  if (::fstat(fileno(stream), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(facts.st_size);
}

bool names_open_file(NativeName name, std::FILE* stream) {
  struct stat named, open;
  return ::stat(name, &named) == 0 && ::fstat(fileno(stream), &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool names_directory(NativeName name) {
  struct stat facts;
  return ::stat(name, &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::FILE* open_standard_output() {
  const int descriptor = ::dup(STDOUT_FILENO);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = ::fdopen(descriptor, "wb");
  if (!stream) ::close(descriptor);
  return stream;
}

}  // namespace kestrin::files
