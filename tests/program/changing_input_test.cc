// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// An input that another process writes while it is converted: its records
// could mix old and new bytes, so the run fails as for a read error, with the
// reason on standard error, and the old output stays, on every path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/program.h"
#include "support/read_hold.h"

namespace kestrin::testing {
namespace {

const std::string old_bytes = "S0 the records of an earlier run\n";

struct Change {
  std::string what;
  std::function<void(const std::string& path, std::size_t size)> make;
};

void write_at(const std::string& path, std::size_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

const std::vector<Change> changes = {
    {"overwritten near its end, same size",
     [](const std::string& path, std::size_t size) {
       write_at(path, size - 8192, std::string(4096, 'x'));
     }},
    // As cp -p, touch -r or a build that pins times leave it: only what no
    // writer can set back shows the change.
    {"overwritten, same size, its modification time set back",
     [](const std::string& path, std::size_t size) {
       struct stat before;
       ASSERT_EQ(::stat(path.c_str(), &before), 0);
       write_at(path, size - 8192, std::string(4096, 'x'));
       const struct timespec times[2] = {before.st_atim, before.st_mtim};
       ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
     }},
    {"grown", [](const std::string& path,
                 std::size_t size) { write_at(path, size, std::string(100, 'x')); }},
    {"cut short", [](const std::string& path,
                     std::size_t size) { EXPECT_EQ(::truncate(path.c_str(), size / 2), 0); }},
};

class ChangingInputTest : public ::testing::TestWithParam<ConversionPath> {};

// The run is held at its second read of the input while the input changes.
TEST_P(ChangingInputTest, FailsAsAReadFailureAndKeepsTheOldOutput) {
  const std::size_t size = GetParam().input_size;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", random_bytes(size, 41));
    // Modified long ago: any write during the run gives it a time of its own.
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (scratch / "in.bin").c_str(), long_ago, 0), 0);
    write_file(scratch / "OUT.MOT", old_bytes);
    ASSERT_NO_THROW(ReadHold::make_fifo(scratch / "hold.fifo"));
    ChildOptions options;
    options.working_directory = scratch.path();
    options.environment = with_preloaded_library(
        ReadHold::steering(GetParam().steering, "in.bin", "hold.fifo"));
    const Command command = kestrin_command({"in.bin", "OUT.MOT", "/S3", "/O"});
    ChildProcess child(command.program, command.arguments, options);
    {
      ReadHold held(scratch / "hold.fifo");
      change.make(scratch / "in.bin", size);
    }
    const ChildResult result = child.wait();
    EXPECT_EQ(result.out, cp932("データーファイルが読み込めません。\n"));
    EXPECT_EQ(result.err, "kestrin: in.bin: changed while it was read\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(read_file(scratch / "OUT.MOT") == old_bytes);
    DirectoryState after = directory_state(scratch);
    after.entries.erase("in.bin");
    EXPECT_EQ(after.entries.size(), 2u);  // OUT.MOT and hold.fifo alone
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ChangingInputTest, ::testing::ValuesIn(conversion_paths),
                         path_name);

}  // namespace
}  // namespace kestrin::testing
