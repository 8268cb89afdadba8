// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: the test hooks that the program looks
// up (platform/test_hooks.h) to take a conversion path it would not choose
// by itself, each set by its variable:
// - $KESTRIN_TEST_STREAMED_OUTPUT: every run takes the streaming path;
// - $KESTRIN_TEST_MAPPED_OUTPUT: inputs of any size take the mapped one;
// - $KESTRIN_TEST_WRITER_THREAD: images of any size are streamed with the
//   writer thread;
// - $KESTRIN_TEST_CORRUPT_OUTPUT=N: the output's byte at offset N is changed
//   before --verify reads it back.
#include <cstdlib>

extern "C" bool kestrin_test_streamed_output() {
  return std::getenv("KESTRIN_TEST_STREAMED_OUTPUT") != nullptr;
}

extern "C" bool kestrin_test_mapped_output() {
  return std::getenv("KESTRIN_TEST_MAPPED_OUTPUT") != nullptr;
}

extern "C" bool kestrin_test_writer_thread() {
  return std::getenv("KESTRIN_TEST_WRITER_THREAD") != nullptr;
}

extern "C" long long kestrin_test_corrupt_output() {
  const char* offset = std::getenv("KESTRIN_TEST_CORRUPT_OUTPUT");
  return offset ? std::strtoll(offset, nullptr, 10) : -1;
}
