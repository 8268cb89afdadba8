// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// An existing output written in place (its directory may not be written, or
// its owner cannot be kept) is touched only once the records are whole:
// they wait in a private file or in memory and are then copied in. The same
// file gets exactly the new records; only a failure of that copy cuts it,
// and says so; where the records cannot wait, the run says so first.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "support/console_texts.h"
#include "support/in_place.h"
#include "support/program.h"

namespace kestrin::testing {
namespace {

const std::string cannot_write = cp932(console_text::cannot_write);
const std::string address_too_large = cp932(console_text::address_too_large);
const std::string complete = cp932(console_text::complete);

// The records of `input` under the output name `name`, converted where
// nothing is in place.
std::string records_of(const std::string& input, const std::string& name,
                       const std::vector<std::string>& options) {
  ScratchDirectory reference;
  ::mkdir((reference / "locked").c_str(), 0755);
  write_file(reference / "in.bin", input);
  std::vector<std::string> arguments = {"in.bin", name};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const ChildResult result = run_kestrin(reference, arguments);
  if (result.exit_status != 0) throw std::runtime_error("reference run failed: " + result.err);
  return read_file(reference / name);
}

// An input and the old content of the output, which may be longer or
// shorter than the records.
struct InPlaceInput {
  std::string name;
  std::size_t input_size;
  std::size_t old_size;  // 0: old_in_place_bytes
};

void PrintTo(const InPlaceInput& input, std::ostream* out) { *out << input.name; }

const std::vector<InPlaceInput> in_place_inputs = {
    {"LongerThanTheOldFile", 3, 0},
    {"ShorterThanTheOldFile", 3, 200000},
    // Large enough for the records to be written straight into the pages of
    // a private file.
    {"Large", static_cast<std::size_t>(run::single_thread_limit), 0}};

using InPlaceParameters = std::tuple<StagingPath, InPlaceReason, InPlaceInput>;

std::string parameters_name(const ::testing::TestParamInfo<InPlaceParameters>& info) {
  return std::get<0>(info.param).name + "_" + reason_name(std::get<1>(info.param)) + "_" +
         std::get<2>(info.param).name;
}

class InPlaceOutputTest : public ::testing::TestWithParam<InPlaceParameters> {};

// The same file, owner and mode, holding exactly the new records; nothing
// left where they waited; nothing said on standard error.
TEST_P(InPlaceOutputTest, SameFileGetsExactlyTheNewRecords) {
  const auto& [path, reason, in_place_input] = GetParam();
  ScratchDirectory scratch;
  const std::string input = random_bytes(in_place_input.input_size, 29);
  write_file(scratch / "in.bin", input);
  ASSERT_EQ(::chmod((scratch / "in.bin").c_str(), 0644), 0);
  const InPlaceOutput output = prepare_in_place_output(scratch, reason, path);
  if (in_place_input.old_size) {
    write_file(output.path, std::string(in_place_input.old_size, 'x'));
  }
  const std::string records = records_of(input, output.name, {"/S3"});
  const struct stat before = status_of(output.path);
  const std::set<std::string> names_before = names_beside_the_program(output.directory);
  ChildOptions options;
  options.environment = output.environment;
  const ChildResult result =
      run_kestrin_where_modes_bind(scratch, {"in.bin", output.name, "/S3", "/O"}, options);
  EXPECT_EQ(result.out, complete);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(output.path) == records);
  const struct stat after = status_of(output.path);
  if (reason == InPlaceReason::read_only_directory || ::geteuid() == 0) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names_beside_the_program(output.directory), names_before);
  EXPECT_EQ(names_beside_the_program(output.temporary), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, InPlaceOutputTest,
                         ::testing::Combine(::testing::ValuesIn(staging_paths),
                                            ::testing::ValuesIn(in_place_reasons),
                                            ::testing::ValuesIn(in_place_inputs)),
                         parameters_name);

class InPlaceVerifyTest : public ::testing::TestWithParam<StagingPath> {};

// --verify reads the records back where they wait, wherever that is.
TEST_P(InPlaceVerifyTest, RecordsAreReadBackWhereTheyWait) {
  ScratchDirectory scratch;
  const std::string input = random_bytes(5000, 35);
  write_file(scratch / "in.bin", input);
  ASSERT_EQ(::chmod((scratch / "in.bin").c_str(), 0644), 0);
  const InPlaceOutput output =
      prepare_in_place_output(scratch, InPlaceReason::read_only_directory, GetParam());
  ChildOptions options;
  options.environment = output.environment;
  const ChildResult result = run_kestrin_where_modes_bind(
      scratch, {"in.bin", output.name, "/S3", "/O", "--verify"}, options);
  EXPECT_EQ(result.out, complete);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(read_file(output.path) == records_of(input, output.name, {"/S3"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, InPlaceVerifyTest, ::testing::ValuesIn(staging_paths),
                         [](const auto& info) { return info.param.name; });

class InPlaceCopyTest : public ::testing::TestWithParam<StagingPath> {};

// The one moment that remains: the disk fills up while the records are
// copied in. The run fails and says that the file was cut; it holds the
// records copied so far and nothing of the old content.
TEST_P(InPlaceCopyTest, FailureDuringTheCopyCutsTheFileAndSaysSo) {
  ScratchDirectory scratch;
  const std::string input = random_bytes(64 << 10, 31);
  write_file(scratch / "in.bin", input);
  ASSERT_EQ(::chmod((scratch / "in.bin").c_str(), 0644), 0);
  const InPlaceOutput output = prepare_in_place_output(
      scratch, InPlaceReason::read_only_directory, GetParam(),
      {"KESTRIN_TEST_FAIL_COPY_AFTER=1000"});
  write_file(output.path, std::string(300000, 'x'));
  const std::string records = records_of(input, output.name, {});
  ChildOptions options;
  options.environment = output.environment;
  const ChildResult result =
      run_kestrin_where_modes_bind(scratch, {"in.bin", output.name, "/O"}, options);
  EXPECT_EQ(result.out, cannot_write);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "kestrin: " + output.name + ": " + std::strerror(ENOSPC) +
                            "; the file was cut, its old content is lost\n");
  EXPECT_TRUE(read_file(output.path) == records.substr(0, 1000));
  EXPECT_EQ(names_beside_the_program(output.temporary), std::set<std::string>{});
}

// No room on the disk for the records: found before the file is touched, so
// the run fails and the file keeps its old content.
TEST_P(InPlaceCopyTest, FullDiskBeforeTheCopyKeepsTheOldContent) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(64 << 10, 31));
  ASSERT_EQ(::chmod((scratch / "in.bin").c_str(), 0644), 0);
  const InPlaceOutput output = prepare_in_place_output(
      scratch, InPlaceReason::read_only_directory, GetParam(),
      {"KESTRIN_TEST_FULL_DISK_FOR=OUT.MOT"});
  ChildOptions options;
  options.environment = output.environment;
  const ChildResult result =
      run_kestrin_where_modes_bind(scratch, {"in.bin", output.name, "/O"}, options);
  EXPECT_EQ(result.out, cannot_write);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "kestrin: " + output.name + ": " + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(read_file(output.path), old_in_place_bytes);
  EXPECT_EQ(names_beside_the_program(output.temporary), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, InPlaceCopyTest, ::testing::ValuesIn(staging_paths),
                         [](const auto& info) { return info.param.name; });

class FullStagingTest : public ::testing::TestWithParam<StagingPath> {};

// TMPDIR without room for the records that wait there: the failure names
// that directory, not the output, which keeps its old content. Root mounts a
// 16 KiB tmpfs there; anyone else gets the same failure from a file-size
// limit of 16 KiB.
TEST_P(FullStagingTest, FailureNamesTheDirectoryWhereTheRecordsWait) {
  ScratchDirectory scratch;
  const std::string input = random_bytes(64 << 10, 33);
  write_file(scratch / "in.bin", input);
  ASSERT_EQ(::chmod((scratch / "in.bin").c_str(), 0644), 0);
  const InPlaceOutput output =
      prepare_in_place_output(scratch, InPlaceReason::read_only_directory, GetParam());
  const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", output.temporary.c_str(), "tmpfs", 0,
                                                   "size=16k,mode=0777") == 0;
  ChildOptions options;
  options.environment = output.environment;
  if (!mounted) options.file_size_limit = std::size_t{16} << 10;
  const ChildResult result =
      run_kestrin_where_modes_bind(scratch, {"in.bin", output.name, "/O"}, options);
  if (mounted) ::umount(output.temporary.c_str());
  EXPECT_EQ(result.out, cannot_write);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "kestrin: " + output.temporary + ": " +
                            std::strerror(mounted ? ENOSPC : EFBIG) + "; the records of " +
                            output.name + " wait there until they are whole\n");
  EXPECT_EQ(read_file(output.path), old_in_place_bytes);
}

INSTANTIATE_TEST_SUITE_P(Paths, FullStagingTest,
                         ::testing::ValuesIn(std::vector<StagingPath>(staging_paths.begin(),
                                                                      staging_paths.end() - 1)),
                         [](const auto& info) { return info.param.name; });

// No private file can be made and the records' size is not known (a pipe):
// they cannot wait, and the run says so before it writes the file in place,
// which a failure then leaves without its old content.
TEST(InPlaceOutputTest, RecordsThatCannotWaitAreWrittenInPlaceWithAWarning) {
  const StagingPath& memory = staging_paths.back();
  ASSERT_FALSE(memory.private_directory);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    ScratchDirectory scratch;
    const std::string input = random_bytes(fails ? 0x10001 : 5000, 37);
    const InPlaceOutput output =
        prepare_in_place_output(scratch, InPlaceReason::read_only_directory, memory);
    ChildOptions options;
    options.environment = output.environment;
    options.stdin_bytes = input;
    const ChildResult result =
        run_kestrin_where_modes_bind(scratch, {"/dev/stdin", output.name, "/O"}, options);
    const std::string warning = "kestrin: warning: " + output.name +
                                ": no private file for the records in the temporary directory (" +
                                std::strerror(ENOENT) +
                                "): written in place, a failure loses its old content\n";
    EXPECT_EQ(result.err.substr(0, warning.size()), warning);
    if (fails) {
      EXPECT_EQ(result.out, address_too_large);
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_NE(read_file(output.path), old_in_place_bytes);
    } else {
      EXPECT_EQ(result.out, complete);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, warning);
      EXPECT_TRUE(read_file(output.path) == records_of(input, output.name, {}));
    }
  }
}

// Opens the FIFO for writing once the program has opened it for reading.
int open_when_read(const std::string& fifo) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) return fd;
    if (std::chrono::steady_clock::now() > give_up) {
      throw std::runtime_error("the program never opened " + fifo);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class InPlaceInterruptionTest
    : public ::testing::TestWithParam<std::tuple<ConversionPath, StagingPath>> {};

// A signal while the records wait, caught or not: the file keeps its old
// bytes and nothing is left where they waited.
TEST_P(InPlaceInterruptionTest, SignalWhileTheRecordsWaitKeepsTheOldBytes) {
  const auto& [conversion, staging] = GetParam();
  for (const int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", random_bytes(conversion.input_size, 41));
    ASSERT_EQ(::chmod((scratch / "in.bin").c_str(), 0644), 0);
    std::vector<std::string> steering = conversion.steering;
    steering.push_back("KESTRIN_TEST_HOLD_READ=in.bin");
    steering.push_back("KESTRIN_TEST_HOLD_UNTIL=hold.fifo");
    const InPlaceOutput output =
        prepare_in_place_output(scratch, InPlaceReason::read_only_directory, staging, steering);
    ASSERT_EQ(::mkfifo((scratch / "hold.fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((scratch / "hold.fifo").c_str(), 0666), 0);
    std::string program = kestrin_program();
    ChildOptions options;
    options.working_directory = scratch.path();
    options.environment = output.environment;
    if (::geteuid() == 0) {
      program = scratch / "kestrin";
      std::filesystem::copy_file(kestrin_program(), program);
      ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
      options.user = unprivileged_user();
    }
    const Command command = kestrin_command({"in.bin", output.name, "/S3", "/O"}, program);
    ChildProcess child(command.program, command.arguments, options);
    const int hold = open_when_read(scratch / "hold.fifo");
    child.send_signal(signal_number);
    const ChildResult result = child.wait();
    ::close(hold);
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_EQ(read_file(output.path), old_in_place_bytes);
    EXPECT_EQ(names_beside_the_program(output.temporary), std::set<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InPlaceInterruptionTest,
    ::testing::Combine(::testing::ValuesIn(conversion_paths),
                       ::testing::Values(staging_paths[0], staging_paths[1])),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace kestrin::testing
