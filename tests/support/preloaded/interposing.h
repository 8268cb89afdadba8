// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What the sources of the preloaded test library share: the definition that
// each of their functions stands in front of, and the small acts of a slow
// or watched file system.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrin::preloaded {

// The definition of `name` that the library's own one hides.
template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Whether the descriptor's file name ends in /`name`.
inline bool names_file(int fd, const char* name) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
  if (size <= 0) return false;
  const std::string path(target, static_cast<std::size_t>(size));
  const std::string suffix = std::string("/") + name;
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads the FIFO to its end: until the test closes its writing end.
inline void wait_for_end_of(const char* fifo) {
  const int fd = open(fifo, O_RDONLY);
  if (fd < 0) return;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  close(fd);
}

// Appends "WHAT NAME" as one line to the file that $KESTRIN_TEST_SYNC_LOG
// names, if it is set: one write, from whichever process makes the call.
// Only the last component of a path is logged.
inline void log_call(const char* what, const char* name) {
  const char* log = std::getenv("KESTRIN_TEST_SYNC_LOG");
  if (!log || !name) return;
  const char* slash = std::strrchr(name, '/');
  char line[512];
  const int size = std::snprintf(line, sizeof line, "%s %s\n", what, slash ? slash + 1 : name);
  if (size <= 0) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written =
      write(fd, line, static_cast<std::size_t>(size) < sizeof line ? size : sizeof line - 1);
  close(fd);
}

}  // namespace kestrin::preloaded
