// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/overlapped_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kestrin::run {
namespace {

// Three buffers taking turns with two blocks in flight, as the conversion run
// uses them: the file holds every block in order.
TEST(OverlappedWriterTest, WritesBlocksInOrder) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string expected;
  {
    OverlappedWriter writer(file, 2);
    std::vector<std::string> buffers(3);
    for (int block = 0; block < 200; ++block) {
      std::string& buffer = buffers[block % 3];
      buffer.assign(1000 + block, static_cast<char>('A' + block % 26));
      expected += buffer;
      ASSERT_TRUE(writer.write(buffer.data(), buffer.size()));
    }
    EXPECT_TRUE(writer.finish());
  }
  std::rewind(file);
  std::string written(expected.size() + 1, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_EQ(written, expected);
}

// A failed write is reported by the next hand-over or by finish, never lost.
TEST(OverlappedWriterTest, ReportsFailedWrite) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  const std::string block(4096, 'x');
  bool all_accepted = true;
  {
    OverlappedWriter writer(full, 2);
    for (int i = 0; i < 3 && all_accepted; ++i) {
      all_accepted = writer.write(block.data(), block.size());
    }
    EXPECT_FALSE(all_accepted && writer.finish());
    EXPECT_FALSE(writer.finish());
  }
  std::fclose(full);
}

}  // namespace
}  // namespace kestrin::run
