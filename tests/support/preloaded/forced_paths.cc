// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: the one hook function that the
// program looks up (platform/test_hooks.h), answering for each hook by its
// variable:
// - $KESTRIN_TEST_STREAMED_OUTPUT: every run takes the streaming path;
// - $KESTRIN_TEST_MAPPED_OUTPUT: inputs of any size take the mapped one;
// - $KESTRIN_TEST_WRITER_THREAD: images of any size are streamed with the
//   writer thread, none mapped;
// - $KESTRIN_TEST_PORTABLE_CRC: the CRCs of --crc are computed by the
//   table-driven loop;
// - $KESTRIN_TEST_WRONG_CRC: a bit of each CRC put into the image is
//   changed, as a faulty CRC loop would;
// and before --verify reads the output back:
// - $KESTRIN_TEST_CORRUPT_OUTPUT=N: the output's byte at offset N is changed
//   ('0' to '1', anything else to '0');
// - $KESTRIN_TEST_REPLACE_OUTPUT=OFFSET,LENGTH,TEXT: the LENGTH bytes from
//   OFFSET are replaced by TEXT, which may be longer or shorter (the rest of
//   the file moves).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool set(const char* variable) { return std::getenv(variable) != nullptr; }

void corrupt(int descriptor, long long offset) {
  char byte = 0;
  if (pread(descriptor, &byte, 1, offset) != 1) return;
  const char changed = byte == '0' ? '1' : '0';
  if (pwrite(descriptor, &changed, 1, offset) != 1) std::abort();
}

void replace(int descriptor, const char* request) {
  char* end = nullptr;
  const long long offset = std::strtoll(request, &end, 10);
  const long long length = std::strtoll(end + 1, &end, 10);
  const std::string text = end + 1;
  struct stat facts;
  if (fstat(descriptor, &facts) != 0 || offset + length > facts.st_size) std::abort();
  std::string rest(static_cast<std::size_t>(facts.st_size - offset - length), '\0');
  if (pread(descriptor, rest.data(), rest.size(), offset + length) !=
      static_cast<ssize_t>(rest.size())) {
    std::abort();
  }
  const std::string written = text + rest;
  if (pwrite(descriptor, written.data(), written.size(), offset) !=
          static_cast<ssize_t>(written.size()) ||
      ftruncate(descriptor, offset + static_cast<off_t>(written.size())) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" long long kestrin_test_hook(const char* hook, int descriptor) {
  if (std::strcmp(hook, "kestrin_test_streamed_output") == 0) {
    return set("KESTRIN_TEST_STREAMED_OUTPUT");
  }
  if (std::strcmp(hook, "kestrin_test_mapped_output") == 0) {
    return set("KESTRIN_TEST_MAPPED_OUTPUT");
  }
  if (std::strcmp(hook, "kestrin_test_writer_thread") == 0) {
    return set("KESTRIN_TEST_WRITER_THREAD");
  }
  if (std::strcmp(hook, "kestrin_test_portable_crc") == 0) {
    return set("KESTRIN_TEST_PORTABLE_CRC");
  }
  if (std::strcmp(hook, "kestrin_test_wrong_crc") == 0) return set("KESTRIN_TEST_WRONG_CRC");
  if (std::strcmp(hook, "kestrin_test_edit_output") == 0 && descriptor >= 0) {
    // The output may be open for writing alone: the same file once more.
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) std::abort();
    if (const char* offset = std::getenv("KESTRIN_TEST_CORRUPT_OUTPUT")) {
      corrupt(file, std::strtoll(offset, nullptr, 10));
    }
    if (const char* request = std::getenv("KESTRIN_TEST_REPLACE_OUTPUT")) replace(file, request);
    close(file);
  }
  return 0;
}
