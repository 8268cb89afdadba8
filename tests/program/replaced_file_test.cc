// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What a replaced file keeps of itself, and a name that leads elsewhere by
// the time the new file would take its place. Both also run with the Windows
// program under wine, where the file's attributes stand for its mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "support/program.h"

namespace kestrin::testing {
namespace {

const std::string old_bytes = "S0 the records of an earlier run\n";
const std::string other_bytes = "another program's file\n";

std::vector<std::string> program_environment() {
  if (windows_program()) return {"WINEDEBUG=-all"};
  return {};
}

// wine's attrib on one file: its attribute letters, or the change asked for.
std::string attrib(const ScratchDirectory& scratch, const std::vector<std::string>& arguments) {
  ChildOptions options;
  options.working_directory = scratch.path();
  options.environment = program_environment();
  std::vector<std::string> words = {"attrib"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const Command command = wine_command(words);
  const ChildResult result = run_program(command.program, command.arguments, options);
  if (result.exit_status != 0) {
    throw std::runtime_error("wine attrib failed (Debian package wine): " + result.err);
  }
  // "A S H        Z:\...\OUT.MOT": the letters stand before the path.
  return result.out.substr(0, result.out.find("Z:"));
}

// The replaced file keeps what the user set on it: under wine its hidden and
// system attributes (and archive, which every written file gets), natively
// its mode.
TEST(ReplacedFileTest, KeepsWhatWasSetOnIt) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_bytes);
  std::string attributes_before;
  if (windows_program()) {
    attrib(scratch, {"+h", "OUT.MOT"});
    attrib(scratch, {"+s", "OUT.MOT"});
    attributes_before = attrib(scratch, {"OUT.MOT"});
    ASSERT_NE(attributes_before.find('H'), std::string::npos) << attributes_before;
    ASSERT_NE(attributes_before.find('S'), std::string::npos) << attributes_before;
  } else {
    ASSERT_EQ(::chmod((scratch / "OUT.MOT").c_str(), 0640), 0);
  }
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  if (windows_program()) {
    EXPECT_EQ(attrib(scratch, {"OUT.MOT"}), attributes_before);
  } else {
    struct stat facts;
    ASSERT_EQ(::stat((scratch / "OUT.MOT").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0640u);
  }
}

struct ChangedNameCase {
  std::string name;
  bool exists_at_start;
  // What another program does under the name while the run converts.
  std::function<void(const ScratchDirectory&)> change;
  std::map<std::string, std::string> expected;  // beside in.fifo
  // The Windows system's word for it (POSIX: EEXIST).
  std::string windows_reason = "File exists.";
};

void PrintTo(const ChangedNameCase& c, std::ostream* out) { *out << c.name; }

class ChangedNameTest : public ::testing::TestWithParam<ChangedNameCase> {};

// Before the new file takes the name, the name must still lead to the file
// opened at the start, or still to nothing: whatever another program put
// there meanwhile is left as it is, and the run fails.
TEST_P(ChangedNameTest, IsLeftAsItIs) {
  const ChangedNameCase& c = GetParam();
  ScratchDirectory scratch;
  if (c.exists_at_start) write_file(scratch / "OUT.MOT", old_bytes);
  const std::string fifo = scratch / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ChildOptions options;
  options.working_directory = scratch.path();
  options.environment = program_environment();
  const Command command = kestrin_command({"in.fifo", "OUT.MOT", "/O"});
  ChildProcess child(command.program, command.arguments, options);
  // The run opens the FIFO, then the destination, then makes its new file
  // and waits for data.
  int feed = -1;
  ASSERT_TRUE(wait_until([&] {
    feed = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    return feed >= 0;
  }));
  ASSERT_TRUE(wait_until([&] { return made_new_file(child.pid(), scratch.path()); }));
  c.change(scratch);
  ASSERT_EQ(::write(feed, "abc", 3), 3);
  ::close(feed);
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, console_bytes(cp932("出力ファイルに書き込めません。\n")));
  EXPECT_EQ(result.err, console_bytes("kestrin: OUT.MOT: " +
                                      system_reason(EEXIST, c.windows_reason) + "\n"));
  DirectoryState expected;
  expected.entries = c.expected;
  expected.entries["in.fifo"] = "(not a regular file)";
  EXPECT_EQ(directory_state(scratch), expected);
}

std::string changed_name(const ::testing::TestParamInfo<ChangedNameCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedNameTest,
    ::testing::Values(
        ChangedNameCase{"OtherFileInItsPlace", true,
                        [](const ScratchDirectory& scratch) {
                          std::filesystem::rename(scratch / "OUT.MOT", scratch / "moved.mot");
                          write_file(scratch / "OUT.MOT", other_bytes);
                        },
                        {{"OUT.MOT", other_bytes}, {"moved.mot", old_bytes}}},
        ChangedNameCase{"Removed", true,
                        [](const ScratchDirectory& scratch) {
                          std::filesystem::remove(scratch / "OUT.MOT");
                        },
                        {}},
        ChangedNameCase{"MadeMeanwhile", false,
                        [](const ScratchDirectory& scratch) {
                          write_file(scratch / "OUT.MOT", other_bytes);
                        },
                        {{"OUT.MOT", other_bytes}},
                        "File already exists."}),
    changed_name);

}  // namespace
}  // namespace kestrin::testing
