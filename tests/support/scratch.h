// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::testing {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Pseudo-random bytes, the same for the same seed.
std::string random_bytes(std::size_t size, unsigned seed);

}  // namespace kestrin::testing
