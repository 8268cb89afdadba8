// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/modes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/process.h"

namespace kestrin::testing {

namespace {

// Turns a nonzero result into an exception that names the call, the path and the errno text, so a
// failed setup step stops the test.
void check(int result, const char* call, const std::string& path) {
  if (result != 0) {
    throw std::runtime_error(std::string(call) + " " + path + ": " + std::strerror(errno));
  }
}

gid_t unprivileged_group() {
  const passwd* entry = ::getpwnam("nobody");
  return entry ? entry->pw_gid : 65534;
}

}  // namespace

void prepare_unprivileged_run(const ScratchDirectory& scratch, mode_t directory_mode,
                              std::string_view input) {
  // Takes effect before in.bin exists: for a runner other than root, a mode without owner write,
  // such as 0555, keeps the file from being created.
  check(::chmod(scratch.path().c_str(), directory_mode), "chmod", scratch.path());
  write_file_with_mode(scratch / "in.bin", input, 0644);
}

void write_file_with_mode(const std::string& path, std::string_view bytes, mode_t mode) {
  write_file(path, bytes);
  // Comes after the writing, so that a mode such as 0444 can be given to a new file.
  check(::chmod(path.c_str(), mode), "chmod", path);
}

void give_to_unprivileged_user(const std::string& path, Group group) {
  if (::geteuid() != 0) return;
  const gid_t gid = group == Group::root ? 0 : unprivileged_group();
  check(::lchown(path.c_str(), unprivileged_user(), gid), "lchown", path);
}

}  // namespace kestrin::testing
