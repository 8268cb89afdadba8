// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// --sync: before the run succeeds, the new file's data is flushed to storage
// before it takes its name, and its directory after, on every way an output
// is written; a failed flush fails the run with the old file kept where the
// run still holds it. Without --sync nothing is flushed. The calls are seen
// through the preloaded test library (support/preloaded/syncing.cc).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "support/in_place.h"
#include "support/program.h"

namespace kestrin::testing {
namespace {

const std::string complete = cp932("変換終了\n");
const std::string cannot_write = cp932("出力ファイルに書き込めません。\n");
const std::string old_content = "S0 the records of an earlier run\n";

// How an output is written, and where it ends.
enum class Way {
  new_unnamed,        // no file yet: an unnamed file linked to the name
  replacing_unnamed,  // an unnamed file linked and renamed over the old one
  new_named,          // no unnamed files: a named temporary renamed to a new name
  replacing_named,    // the same over the old file
  in_place_staged,    // the directory may not be written: copied in at the end
  in_place_streamed,  // the records cannot wait: written in place as they come
  dangling_link,      // created in place where a symlink leads
  standard_output_file,  // /dev/stdout, redirected to a file
  standard_output_pipe,  // /dev/stdout, a pipe: nothing to flush
};

struct SyncCase {
  std::string name;
  Way way;
  std::size_t input_size = 3;
  std::vector<std::string> steering = {};
  // The calls expected with --sync: "fsync file", "link", "rename",
  // "fsync directory", in order. The file flushed is the output's own, the
  // directory the output's.
  std::vector<std::string> calls;
};

void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.name; }

const std::string refuse_unnamed = "KESTRIN_TEST_REFUSE_UNNAMED=1";

const std::vector<SyncCase> sync_cases = {
    {"NewUnnamed", Way::new_unnamed, 3, {}, {"fsync file", "link", "fsync directory"}},
    {"NewUnnamedWriterThread", Way::new_unnamed,
     static_cast<std::size_t>(run::single_thread_limit), {streamed},
     {"fsync file", "link", "fsync directory"}},
    {"NewUnnamedMapped", Way::new_unnamed, static_cast<std::size_t>(run::single_thread_limit), {},
     {"fsync file", "link", "fsync directory"}},
    {"ReplacingUnnamed", Way::replacing_unnamed, 3, {},
     {"fsync file", "link", "rename", "fsync directory"}},
    {"NewNamed", Way::new_named, 3, {refuse_unnamed}, {"fsync file", "rename", "fsync directory"}},
    {"ReplacingNamed", Way::replacing_named, 3, {refuse_unnamed},
     {"fsync file", "rename", "fsync directory"}},
    {"InPlaceStaged", Way::in_place_staged, 3, {}, {"fsync file"}},
    {"InPlaceStagedInMemory", Way::in_place_staged, 3, {"memory"}, {"fsync file"}},
    {"InPlaceStreamed", Way::in_place_streamed, 3, {}, {"fsync file"}},
    // A dangling link's target is made as a new file in its own directory.
    {"DanglingLink", Way::dangling_link, 3, {}, {"fsync file", "link", "fsync directory"}},
    {"StandardOutputFile", Way::standard_output_file, 3, {}, {"fsync file"}},
    {"StandardOutputPipe", Way::standard_output_pipe, 3, {}, {}},
};

// One run of a case: its result, the calls logged, and the inodes that the
// calls must name.
struct SyncRun {
  ChildResult result;
  std::vector<std::string> calls;  // "fsync file", "link" ...
  bool flushed_own_file = true;    // every "fsync file" named the output's inode
  bool flushed_own_directory = true;
  std::optional<std::string> output;  // the output's content afterwards, if any
  std::set<std::string> names;        // in the output's directory afterwards
};

std::uint64_t inode_of(const std::string& path) {
  struct stat facts = {};
  ::stat(path.c_str(), &facts);
  return facts.st_ino;
}

// The case's run, with --sync when `sync`, steered by `extra` as well.
SyncRun run_case(const SyncCase& c, bool sync, const std::vector<std::string>& extra = {}) {
  ScratchDirectory scratch;
  const std::string input = random_bytes(c.input_size, 41);
  write_file(scratch / "in.bin", input);
  ::chmod((scratch / "in.bin").c_str(), 0644);
  std::string log = scratch / "calls.log";
  write_file(log, "");
  ::chmod(log.c_str(), 0666);
  std::vector<std::string> steering = c.steering;
  steering.insert(steering.end(), extra.begin(), extra.end());
  std::erase(steering, "memory");
  steering.push_back("KESTRIN_TEST_SYNC_LOG=" + log);
  std::vector<std::string> arguments = {"in.bin", "OUT.MOT", "/O", "/S3"};
  if (sync) arguments.push_back("--sync");
  std::string output_path = scratch / "OUT.MOT";
  std::string directory = scratch.path();
  ChildOptions options;
  SyncRun run;
  switch (c.way) {
    case Way::replacing_unnamed:
    case Way::replacing_named:
      write_file(output_path, old_content);
      [[fallthrough]];
    case Way::new_unnamed:
    case Way::new_named:
      options.environment = with_preloaded_library(steering);
      run.result = run_kestrin(scratch, arguments, options);
      break;
    case Way::in_place_staged:
    case Way::in_place_streamed: {
      const bool memory = std::find(c.steering.begin(), c.steering.end(), "memory") !=
                          c.steering.end();
      const bool streamed_in_place = c.way == Way::in_place_streamed;
      const StagingPath& path = memory || streamed_in_place ? staging_paths.back()
                                                           : staging_paths.front();
      const InPlaceOutput in_place =
          prepare_in_place_output(scratch, InPlaceReason::read_only_directory, path, steering);
      output_path = in_place.path;
      directory = in_place.directory;
      arguments[1] = in_place.name;
      options.environment = in_place.environment;
      // Read from a pipe, the records' size is not known: they cannot wait.
      if (streamed_in_place) {
        arguments[0] = "/dev/stdin";
        options.stdin_bytes = input;
      }
      run.result = run_kestrin_where_modes_bind(scratch, arguments, options);
      break;
    }
    case Way::dangling_link:
      if (::symlink("target.mot", output_path.c_str()) != 0) ADD_FAILURE() << "symlink";
      output_path = scratch / "target.mot";
      options.environment = with_preloaded_library(steering);
      run.result = run_kestrin(scratch, arguments, options);
      break;
    case Way::standard_output_file:
    case Way::standard_output_pipe: {
      arguments[1] = "/dev/stdout";
      options.environment = with_preloaded_library(steering);
      if (c.way == Way::standard_output_pipe) {
        run.result = run_kestrin(scratch, arguments, options);
        break;
      }
      write_file(output_path, old_content);
      options.working_directory = scratch.path();
      run.result = run_program(
          "/bin/sh", {"-c", shell_command(kestrin_command(arguments)) + " > OUT.MOT"}, options);
      break;
    }
  }
  const std::uint64_t file_inode = inode_of(output_path);
  const std::uint64_t directory_inode = inode_of(directory);
  std::istringstream lines(read_file(log));
  for (std::string call, kind, name; lines >> call;) {
    if (call == "fsync" || call == "fdatasync") {
      lines >> kind >> name;
      const std::uint64_t inode = std::stoull(name);
      if (kind == "file" && inode != file_inode) run.flushed_own_file = false;
      if (kind == "directory" && inode != directory_inode) run.flushed_own_directory = false;
      run.calls.push_back(call + " " + kind);
    } else {
      lines >> name;
      run.calls.push_back(call);
    }
  }
  if (file_exists(output_path)) run.output = read_file(output_path);
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    run.names.insert(entry.path().filename().string());
  }
  run.names.erase("kestrin");  // the copy that runs where modes bind
  return run;
}

class SyncTest : public ::testing::TestWithParam<SyncCase> {};

// With --sync the calls come in their order and name the output's own file
// and directory; the records are as without it. Without --sync there is no
// flush at all.
TEST_P(SyncTest, DataBeforeTheNameAndTheNameAfter) {
  const SyncCase& c = GetParam();
  const SyncRun plain = run_case(c, false);
  const SyncRun synced = run_case(c, true);
  EXPECT_EQ(synced.result.exit_status, 0) << synced.result.err;
  EXPECT_EQ(synced.result.err, plain.result.err);
  EXPECT_EQ(synced.result.out, plain.result.out);
  EXPECT_EQ(synced.output, plain.output);
  EXPECT_EQ(synced.calls, c.calls);
  EXPECT_TRUE(synced.flushed_own_file);
  EXPECT_TRUE(synced.flushed_own_directory);
  for (const std::string& call : plain.calls) EXPECT_EQ(call.find("sync"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, SyncTest, ::testing::ValuesIn(sync_cases),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                           return info.param.name;
                         });

// The ways on which a file is flushed.
std::vector<SyncCase> flushing_cases() {
  std::vector<SyncCase> flushing;
  for (const SyncCase& c : sync_cases) {
    if (!c.calls.empty()) flushing.push_back(c);
  }
  return flushing;
}

class FailedFlushTest : public ::testing::TestWithParam<SyncCase> {};

// A flush of the file that fails fails the run with the write-failure text
// and the reason; where the file had not yet taken the name, the old file
// stays as it was (or nothing is there) and nothing of the run's is left.
// Nothing follows the failed flush.
TEST_P(FailedFlushTest, OldFileStays) {
  const SyncCase& c = GetParam();
  const SyncRun plain = run_case(c, false);
  const SyncRun failed = run_case(c, true, {"KESTRIN_TEST_FAIL_SYNC=5"});
  EXPECT_EQ(failed.result.exit_status, 1);
  // Texts go to standard error where the records go to standard output.
  const bool texts_on_error = c.way == Way::standard_output_file;
  EXPECT_EQ(failed.result.out, texts_on_error ? "" : cannot_write);
  EXPECT_NE(failed.result.err.find(std::string(": ") + std::strerror(EIO)), std::string::npos)
      << failed.result.err;
  switch (c.way) {
    case Way::replacing_unnamed:
    case Way::replacing_named:
      EXPECT_EQ(failed.output, old_content);
      EXPECT_EQ(failed.names, plain.names);
      break;
    case Way::new_unnamed:
    case Way::new_named:
      EXPECT_EQ(failed.output, std::nullopt);
      EXPECT_EQ(failed.names, (std::set<std::string>{"calls.log", "in.bin"}));
      break;
    case Way::dangling_link:
      EXPECT_EQ(failed.output, std::nullopt);
      break;
    default:
      break;  // written in place already: its old content is gone
  }
  EXPECT_EQ(failed.calls, std::vector<std::string>{"fsync file"});
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedFlushTest, ::testing::ValuesIn(flushing_cases()),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                           return info.param.name;
                         });

// A flush of the directory that fails fails the run too: the new file is in
// place, and the line on standard error says that its name may not be
// stored yet.
TEST(FailedFlushTest, FailedDirectoryFlushSaysTheFileIsInPlace) {
  for (const SyncCase& c : sync_cases) {
    if (c.calls.empty() || c.calls.back() != "fsync directory") continue;
    SCOPED_TRACE(c.name);
    const SyncRun plain = run_case(c, false);
    const SyncRun failed = run_case(c, true, {"KESTRIN_TEST_FAIL_DIRECTORY_SYNC=5"});
    EXPECT_EQ(failed.result.exit_status, 1);
    EXPECT_EQ(failed.result.out, cannot_write);
    EXPECT_EQ(failed.result.err,
              "kestrin: OUT.MOT: written and in place, but its directory could not be flushed "
              "to storage: " + std::string(std::strerror(EIO)) + "\n");
    EXPECT_EQ(failed.output, plain.output);
    EXPECT_EQ(failed.calls, c.calls);
  }
}

}  // namespace
}  // namespace kestrin::testing
