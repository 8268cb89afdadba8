// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The names that lead to the standard streams and the null device are the
// whole system's: a run that replaced one (a regular file of records where
// /dev/stdout was) would break every later program that writes there. They
// are checked before the first test and after each; the test in which one
// stopped being what it was fails, by name.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kestrin::testing {
namespace {

struct SystemName {
  const char* path;
  const char* link;  // what the symlink holds; null for the null device
};

constexpr SystemName system_names[] = {
    {"/dev/stdout", "/proc/self/fd/1"},
    {"/dev/stderr", "/proc/self/fd/2"},
    {"/dev/null", nullptr},
};

// What is wrong with the name, or "" when it is as the system made it.
std::string fault_of(const SystemName& name) {
  struct stat facts;
  if (::lstat(name.path, &facts) != 0) return std::string(name.path) + " is missing";
  if (!name.link) {
    if (S_ISCHR(facts.st_mode) && facts.st_rdev == makedev(1, 3)) return "";
    return std::string(name.path) + " is no longer the null device";
  }
  char held[256];
  const ssize_t size = ::readlink(name.path, held, sizeof held);
  if (S_ISLNK(facts.st_mode) && size >= 0 && std::string(held, size) == name.link) return "";
  return std::string(name.path) + " is no longer the symlink to " + name.link +
         (S_ISREG(facts.st_mode) ? " but a regular file of " + std::to_string(facts.st_size) +
                                       " bytes"
                                 : "");
}

std::string faults() {
  std::string found;
  for (const SystemName& name : system_names) {
    const std::string fault = fault_of(name);
    if (!fault.empty()) found += (found.empty() ? "" : "; ") + fault;
  }
  return found;
}

class SystemNamesWatch : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    before_ = faults();
    if (!before_.empty()) ADD_FAILURE() << "before the tests: " << before_;
  }
  // Called before the result is printed: a failure added here is the test's.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::string after = faults();
    if (after != before_ && !after.empty()) ADD_FAILURE() << "broken during this test: " << after;
    before_ = after;
  }

 private:
  std::string before_;
};

const bool watching = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SystemNamesWatch);
  return true;
}();

}  // namespace
}  // namespace kestrin::testing
