// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/overlapped_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

// A write that fails while the next block is already queued: that block and
// everything after it are dropped, never written behind the gap.
TEST(OverlappedWriterTest, WritesNothingAfterAFailedWrite) {
  // A stream whose write of a block of 'B's waits until the test lets it go,
  // then fails; every other write is kept.
  struct Sink {
    std::mutex mutex;
    std::condition_variable changed;
    bool failing_write_started = false;
    bool let_it_fail = false;
    std::string written;
  } sink;
  cookie_io_functions_t functions = {};
  functions.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    Sink& sink = *static_cast<Sink*>(cookie);
    std::unique_lock lock(sink.mutex);
    if (size > 0 && data[0] == 'B') {
      sink.failing_write_started = true;
      sink.changed.notify_all();
      sink.changed.wait(lock, [&] { return sink.let_it_fail; });
      errno = EIO;
      return 0;  // a cookie stream's failure
    }
    sink.written.append(data, size);
    return static_cast<ssize_t>(size);
  };
  std::FILE* file = fopencookie(&sink, "w", functions);
  ASSERT_NE(file, nullptr);
  std::setvbuf(file, nullptr, _IONBF, 0);
  const std::string blocks[] = {std::string(100, 'A'), std::string(100, 'B'),
                                std::string(100, 'C')};
  {
    OverlappedWriter writer(file, 2);
    ASSERT_TRUE(writer.write(blocks[0].data(), blocks[0].size()));
    ASSERT_TRUE(writer.write(blocks[1].data(), blocks[1].size()));
    {
      std::unique_lock lock(sink.mutex);
      sink.changed.wait(lock, [&] { return sink.failing_write_started; });
    }
    // Queued while the write before it is still under way.
    EXPECT_TRUE(writer.write(blocks[2].data(), blocks[2].size()));
    {
      const std::lock_guard lock(sink.mutex);
      sink.let_it_fail = true;
    }
    sink.changed.notify_all();
    EXPECT_FALSE(writer.finish());
  }
  std::fclose(file);
  EXPECT_EQ(sink.written, blocks[0]);
}

}  // namespace
}  // namespace kestrin::run
