// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kestrin::testing {

// Gives tests a private directory plus the helpers that fill it, read it back and compare it. Both
// constructors end in the one that takes a parent, which creates the directory; the destructor
// removes it, so paths built with operator/ are good only while the object lives. Reading or
// writing contents throws on failure, whereas file_exists and status_of answer through their
// result. directory_state uses read_file to turn a tree into a map that can be compared before and
// after a run.
ScratchDirectory::ScratchDirectory()
    : ScratchDirectory(std::filesystem::temp_directory_path().string()) {}

ScratchDirectory::ScratchDirectory(const std::string& parent) {
  // mkdtemp overwrites the six X's in place, which is why it gets a modifiable string.
  std::string pattern = (std::filesystem::path(parent) / "kestrin-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // Both calls below report through this error code, since a filesystem error thrown out of a
  // destructor would end the test program.
  std::error_code ignored;
  // Tests may leave read-only files behind; removal needs write access.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + path);
  // Read straight into a string of the file's size, grown only where the
  // file holds more (a device, a file still written).
  struct stat facts;
  // The extra byte leaves room for the read that finds the end: a file of 100 bytes gets a buffer
  // of 101, and the second read returns 0 without any doubling. It also keeps an empty file's
  // buffer from having size 0, which doubling could not grow.
  std::string bytes(::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode)
                        ? static_cast<std::size_t>(facts.st_size) + 1
                        : std::size_t{65536},
                    '\0');
  std::size_t size = 0;
  for (;;) {
    // A full buffer must grow first: a read of zero bytes returns 0, which would pass for the end
    // of the file.
    if (size == bytes.size()) bytes.resize(2 * bytes.size());
    const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + path);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(size);
  return bytes;
}

bool file_exists(const std::string& path) {
  struct stat facts;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &facts) == 0;
}

struct stat status_of(const std::string& path) {
  struct stat facts = {};
  ::lstat(path.c_str(), &facts);
  return facts;
}

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::set<std::string> names_below(const std::string& directory) {
  std::set<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives the end iterator, hence an empty set, not an
  // exception.
  for (auto entry = std::filesystem::recursive_directory_iterator(directory, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (error) break;
    names.insert(entry->path().lexically_relative(directory).string());
  }
  return names;
}

DirectoryState directory_state(const ScratchDirectory& directory) {
  DirectoryState state;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(directory.path())) {
    const std::string name =
        entry.path().lexically_relative(directory.path()).string();
    // symlink_status keeps a link from being recorded as the file it points to.
    const std::filesystem::file_type kind = entry.symlink_status().type();
    state.entries[name] = kind == std::filesystem::file_type::regular
                              ? read_file(entry.path().string())
                          : kind == std::filesystem::file_type::directory
                              ? "(directory)"
                              : "(not a regular file)";
  }
  return state;
}

void PrintTo(const DirectoryState& state, std::ostream* out) {
  constexpr std::size_t shown = 40;
  *out << "{";
  for (const auto& [name, bytes] : state.entries) {
    *out << " " << name << ": " << bytes.size() << " bytes \"";
    for (const char c : bytes.substr(0, shown)) {
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
        *out << c;
      } else {
        static const char digits[] = "0123456789ABCDEF";
        // Without the cast, a byte such as 0x9C could be negative and index outside the table;
        // with it the indices are 9 and 12.
        const auto byte = static_cast<unsigned char>(c);
        *out << "\\x" << digits[byte >> 4] << digits[byte & 0xF];
      }
    }
    *out << (bytes.size() > shown ? "\"...;" : "\";");
  }
  *out << " }";
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace kestrin::testing
