// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A regular input into a new regular output goes straight into the mapped
// output file; every other case, and every file the system will not map,
// takes the streaming path. Both give the same bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/console_texts.h"
#include "support/modes.h"
#include "support/program.h"
#include "support/read_hold.h"

namespace kestrin::testing {
namespace {

using console_text::cannot_write;
using console_text::complete;

// The output is mapped in windows of 2 MiB, one thread each for the first
// two, the third to whichever is free first.
constexpr std::size_t window = std::size_t{2} << 20;

// The run takes the streaming path whatever its files, or the mapped one for
// inputs of any size.
const std::vector<std::string> streaming_path = with_preloaded_library({streamed});
const std::vector<std::string> mapped_path = with_preloaded_library({mapped_for_any_size});

struct EdgeCase {
  std::vector<std::string> options;
  int address_bytes;
  int record_length;
};

// Input sizes whose records end a little before, on and a little past the
// first, second and third window's end.
std::vector<std::size_t> sizes_at_window_edges(const EdgeCase& c) {
  const std::size_t length = static_cast<std::size_t>(c.record_length);
  const std::size_t record = 7 + 2 * static_cast<std::size_t>(c.address_bytes) + 2 * length;
  const std::size_t fixed = 33 + 7 + 2 * static_cast<std::size_t>(c.address_bytes);
  std::vector<std::size_t> sizes;
  for (std::size_t windows = 1; windows <= 3; ++windows) {
    const std::size_t records = (windows * window - fixed) / record;
    for (const std::size_t size : {records * length - 1, records * length, records * length + 1,
                                   (records + 1) * length + 1}) {
      sizes.push_back(size);
    }
  }
  return sizes;
}

void PrintTo(const EdgeCase& c, std::ostream* out) {
  for (const std::string& option : c.options) *out << option << ' ';
}

class MappedOutputTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MappedOutputTest, SameBytesAsTheStreamingPath) {
  const EdgeCase& c = GetParam();
  for (const std::size_t size : sizes_at_window_edges(c)) {
    SCOPED_TRACE(size);
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", random_bytes(size, static_cast<unsigned>(size)));
    std::vector<std::string> arguments = {"in.bin", "mapped.mot", "/O"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ChildOptions options;
    options.environment = mapped_path;
    const ChildResult mapped = run_kestrin(scratch, arguments, options);
    arguments[1] = "streamed.mot";
    options.environment = streaming_path;
    const ChildResult streaming = run_kestrin(scratch, arguments, options);
    ASSERT_EQ(mapped.exit_status, 0);
    EXPECT_EQ(mapped.out, streaming.out);
    EXPECT_EQ(streaming.exit_status, 0);
    // The S0 records name different files; everything behind them is equal.
    const std::string from_mapping = read_file(scratch / "mapped.mot");
    const std::string from_stream = read_file(scratch / "streamed.mot");
    ASSERT_EQ(from_mapping.size(), from_stream.size());
    EXPECT_TRUE(from_mapping.compare(33, std::string::npos, from_stream, 33) == 0);
  }
}

// Converts `size` random bytes with `options` on the mapped path and checks
// that every input byte was read once.
void expect_each_byte_read_once(const std::vector<std::string>& options_given,
                                std::size_t size) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(size, static_cast<unsigned>(size)));
  std::vector<std::string> arguments = {"in.bin", "OUT.MOT", "/O"};
  arguments.insert(arguments.end(), options_given.begin(), options_given.end());
  ChildOptions options;
  options.environment = with_preloaded_library(
      {mapped_for_any_size, "KESTRIN_TEST_REPORT_READS=in.bin",
       "KESTRIN_TEST_READS_REPORT=" + (scratch / "reads.txt")});
  ASSERT_EQ(run_kestrin(scratch, arguments, options).exit_status, 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
  std::istringstream report(read_file(scratch / "reads.txt"));
  for (std::uint64_t offset, count; report >> offset >> count;) reads.emplace_back(offset, count);
  // First the run looks whether the input begins as an ELF file.
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{4}));
  reads.erase(reads.begin());
  std::sort(reads.begin(), reads.end());
  std::uint64_t covered = 0;
  for (const auto& [offset, count] : reads) {
    EXPECT_EQ(offset, covered) << "read twice or left out";
    covered = std::max(covered, offset + count);
  }
  EXPECT_EQ(covered, size);
}

// Every input byte is read once, at the window edges too: a record that
// crosses an edge is encoded from one read of its bytes, so that an input
// that another process writes meanwhile cannot give a record whose parts
// come from different moments (and whose checksum fits neither).
TEST_P(MappedOutputTest, EveryInputByteIsReadOnce) {
  for (const std::size_t size : sizes_at_window_edges(GetParam())) {
    SCOPED_TRACE(size);
    expect_each_byte_read_once(GetParam().options, size);
  }
}

// Eleven edges, each crossed by a record: more than the writer keeps at once
// for the thread of the other window, so that each place must be freed to be
// used again.
TEST(MappedOutputCrossingsTest, ManyCrossingRecordsAreEachReadOnce) {
  constexpr std::size_t records = 12 * window / 78 - 1000;  // 78 characters each: S3, 32 bytes
  expect_each_byte_read_once({"/S3", "/L32"}, records * 32 + 5);
}

INSTANTIATE_TEST_SUITE_P(
    WindowEdges, MappedOutputTest,
    ::testing::Values(EdgeCase{{"/S3", "/L32", "/ROM=200000"}, 4, 32},
                      EdgeCase{{"/S2", "/L13", "/C"}, 3, 13},
                      EdgeCase{{"/S2", "/L8"}, 3, 8}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) {
      return "S" + std::to_string(info.param.address_bytes - 1) + "L" +
             std::to_string(info.param.record_length);
    });

// An output that this run cannot map (it may write the file but not read
// it) takes the streaming path and gets the same records.
TEST(MappedOutputFallbackTest, WriteOnlyOutputIsStreamed) {
  ScratchDirectory scratch;
  prepare_unprivileged_run(scratch, 0777, random_bytes(5 << 20, 4));
  write_file_with_mode(scratch / "OUT.MOT", "old", 0222);
  give_to_unprivileged_user(scratch / "OUT.MOT", Group::root);
  const ChildResult result =
      run_kestrin_where_modes_bind(scratch, {"in.bin", "OUT.MOT", "/O", "/S3"});
  EXPECT_EQ(result.out, cp932(complete));
  EXPECT_EQ(result.exit_status, 0);
  ::chmod((scratch / "OUT.MOT").c_str(), 0644);
  const ChildResult streaming = [&] {
    ChildOptions options;
    options.environment = streaming_path;
    return run_kestrin(scratch, {"in.bin", "OTHER.MOT", "/O", "/S3"}, options);
  }();
  ASSERT_EQ(streaming.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT").substr(33), read_file(scratch / "OTHER.MOT").substr(33));
}

// A file system without room: the write-failure text and status 1, never a
// SIGBUS, and no file left. Root mounts a 1 MiB tmpfs; anyone else gets the
// same failure from a file-size limit of 1 MiB.
TEST(MappedOutputFullTest, NoRoomIsAWriteFailure) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(4 << 20, 8));
  const std::string small = scratch / "small";
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  const bool mounted =
      ::geteuid() == 0 && ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0;
  ChildOptions options;
  if (!mounted) options.file_size_limit = std::size_t{1} << 20;
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streamed" : "mapped");
    if (streaming) options.environment = streaming_path;
    const ChildResult result =
        run_kestrin(scratch, {"in.bin", "small/OUT.MOT", "/O", "/S3", "/L32"}, options);
    EXPECT_EQ(result.out, cp932(cannot_write));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(file_exists(small + "/OUT.MOT"));
  }
  if (mounted) ::umount(small.c_str());
}

class SharedOutputTest : public ::testing::TestWithParam<ConversionPath> {};

// Standard output that other commands write too (a shell's redirection of a
// group of commands): the records stand where its offset stood, and the
// offset is left behind them, as cat would leave it, on every path.
TEST_P(SharedOutputTest, StandardOutputOffsetEndsBehindTheRecords) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(GetParam().input_size, 31));
  ChildOptions options;
  options.working_directory = scratch.path();
  options.environment = environment_for(GetParam().steering);
  const std::string kestrin = shell_command(kestrin_command({"in.bin", "/dev/stdout", "/S3"}));
  ASSERT_EQ(run_program("/bin/sh", {"-c", kestrin + " > one.mot"}, options).exit_status, 0);
  const std::string records = read_file(scratch / "one.mot");
  ASSERT_GT(records.size(), GetParam().input_size);

  const ChildResult then_echo =
      run_program("/bin/sh", {"-c", "{ " + kestrin + "; echo END; } > all.mot"}, options);
  EXPECT_EQ(then_echo.exit_status, 0);
  const std::string all = read_file(scratch / "all.mot");
  EXPECT_EQ(all.size(), records.size() + 4);
  EXPECT_TRUE(all == records + "END\n") << all.substr(0, 40);

  const ChildResult twice =
      run_program("/bin/sh", {"-c", "{ " + kestrin + "; " + kestrin + "; } > two.mot"}, options);
  EXPECT_EQ(twice.exit_status, 0);
  const std::string two = read_file(scratch / "two.mot");
  EXPECT_EQ(two.size(), 2 * records.size());
  EXPECT_TRUE(two == records + records) << two.substr(0, 40);
}

// An output written in place, which other processes may truncate while the
// run writes it: the run never dies by SIGBUS, as it would through a
// mapping; it ends with status 0 or 1. The run is held at its second read
// of the input while the output is cut to nothing. Standard output, and a
// name that leads nowhere yet (a dangling symlink), are written in place.
TEST_P(SharedOutputTest, InPlaceOutputTruncatedByAnotherProcess) {
  struct Case {
    std::string what;
    std::string redirection;  // of standard output, in the shell
    std::string output_name;  // as given to kestrin
    std::string written;      // the file that the records go to
  };
  for (const Case& c : {Case{"standard output", " > out.mot", "/dev/stdout", "out.mot"},
                        Case{"dangling symlink", "", "link.mot", "target.mot"}}) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", random_bytes(GetParam().input_size, 32));
    ASSERT_EQ(::symlink("target.mot", (scratch / "link.mot").c_str()), 0);
    ASSERT_NO_THROW(ReadHold::make_fifo(scratch / "hold.fifo"));
    ChildOptions options;
    options.working_directory = scratch.path();
    options.environment = with_preloaded_library(
        ReadHold::steering(GetParam().steering, "in.bin", "hold.fifo"));
    const std::string kestrin =
        shell_command(kestrin_command({"in.bin", c.output_name, "/S3", "/O"}));
    ChildProcess child("/bin/sh", {"-c", "exec " + kestrin + c.redirection}, options);
    {
      ReadHold held(scratch / "hold.fifo");
      ASSERT_EQ(::truncate((scratch / c.written).c_str(), 0), 0);
    }
    const ChildResult result = child.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1) << result.exit_status;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SharedOutputTest, ::testing::ValuesIn(conversion_paths),
                         path_name);

}  // namespace
}  // namespace kestrin::testing
