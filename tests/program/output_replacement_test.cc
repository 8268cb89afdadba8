// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The output file appears whole or not at all: a run that ends early leaves
// the name as it was and nothing else, a replaced file keeps what it was
// (mode, owner, symlink, hard links), and nothing the run did not create is
// removed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "support/console_texts.h"
#include "support/in_place.h"
#include "support/modes.h"
#include "support/program.h"

namespace kestrin::testing {
namespace {

const std::string address_too_large = cp932(console_text::address_too_large);
const std::string cannot_create = cp932(console_text::cannot_create);
const std::string cannot_write = cp932(console_text::cannot_write);
const std::string cannot_read = cp932(console_text::cannot_read);
const std::string complete = cp932(console_text::complete);
const std::string old_bytes = "S0 the records of an earlier run\n";

// The names in a scratch directory after run_kestrin_where_modes_bind:
// `names`, and the copy of the program it runs there as root.
std::set<std::string> with_program_copy(std::set<std::string> names) {
  if (::geteuid() == 0) names.insert("kestrin");
  return names;
}

// A run that ends early over an existing output: its name keeps the old
// bytes and the directory holds nothing new.
struct EarlyEndCase {
  std::string name;
  std::vector<std::string> arguments;  // the output is always OUT.MOT
  std::string expected_console;
  // The input in.bin: these bytes, or random ones, or a sparse file of
  // `sparse_size` bytes. Random bytes are made by the test that runs the
  // case, not by every process that holds the table.
  std::string input;
  std::optional<RandomBytes> random_input;
  std::uint64_t sparse_size = 0;
  std::optional<RandomBytes> piped_input;
  std::optional<std::size_t> file_size_limit;

  std::string input_bytes() const { return random_input ? random_input->bytes() : input; }
  std::optional<std::string> piped_bytes() const {
    if (!piped_input) return std::nullopt;
    return piped_input->bytes();
  }
};

void PrintTo(const EarlyEndCase& c, std::ostream* out) { *out << c.name; }

class EarlyEndTest : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEndTest, OldFileStaysAndNothingElseIsLeft) {
  const EarlyEndCase& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", c.input_bytes());
  if (c.sparse_size) std::filesystem::resize_file(scratch / "in.bin", c.sparse_size);
  write_file(scratch / "OUT.MOT", old_bytes);
  ChildOptions options;
  options.stdin_bytes = c.piped_bytes();
  options.file_size_limit = c.file_size_limit;
  const ChildResult result = run_kestrin(scratch, c.arguments, options);
  EXPECT_EQ(result.out, c.expected_console);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "OUT.MOT"}));
}

const std::vector<EarlyEndCase> early_ends = {
        // 3 MB: a few blocks written before the limit.
        EarlyEndCase{"SizeLimit", {"in.bin", "OUT.MOT", "/S3", "/O"}, cannot_write, "",
                     RandomBytes{4 << 20, 3}, 0, {}, 3000000},
        EarlyEndCase{"SizeLimitAtTheFirstWrite", {"in.bin", "OUT.MOT", "/O"}, cannot_write,
                     "abc", {}, 0, {}, 0},
        EarlyEndCase{"S1PastFFFFFromAStream", {"/dev/stdin", "OUT.MOT", "/O"},
                     address_too_large, "", {}, 0, RandomBytes{0x10001, 7}, {}},
        // A sparse file: refused by its size, before the output is touched.
        EarlyEndCase{"S3Past4GiB", {"in.bin", "OUT.MOT", "/S3", "/O"}, address_too_large, "", {},
                     (std::uint64_t{4} << 30) + 1, {}, {}},
        EarlyEndCase{"ReadError", {"/proc/self/mem", "OUT.MOT", "/O"}, cannot_read, "", {}, 0,
                     {}, {}}};

INSTANTIATE_TEST_SUITE_P(Failures, EarlyEndTest, ::testing::ValuesIn(early_ends),
                         [](const auto& info) { return info.param.name; });

// The same early ends over an existing output that is written in place: its
// records wait elsewhere, so it keeps its old bytes, and nothing is left
// where they waited. Records of unknown size (from a pipe) cannot wait in
// memory: no such case for that path.
struct InPlaceEarlyEndCase {
  EarlyEndCase early_end;
  StagingPath path;
  InPlaceReason reason;
};

void PrintTo(const InPlaceEarlyEndCase& c, std::ostream* out) {
  *out << c.early_end.name << '/' << c.path.name << '/' << reason_name(c.reason);
}

std::vector<InPlaceEarlyEndCase> in_place_early_ends() {
  std::vector<InPlaceEarlyEndCase> cases;
  for (const EarlyEndCase& early_end : early_ends) {
    for (const StagingPath& path : staging_paths) {
      if (early_end.piped_input && !path.private_directory) continue;
      for (const InPlaceReason reason : in_place_reasons) cases.push_back({early_end, path, reason});
    }
  }
  return cases;
}

class InPlaceEarlyEndTest : public ::testing::TestWithParam<InPlaceEarlyEndCase> {};

TEST_P(InPlaceEarlyEndTest, OldBytesStay) {
  const EarlyEndCase& c = GetParam().early_end;
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", c.input_bytes());
  if (c.sparse_size) std::filesystem::resize_file(scratch / "in.bin", c.sparse_size);
  ASSERT_EQ(::chmod((scratch / "in.bin").c_str(), 0644), 0);
  const InPlaceOutput output =
      prepare_in_place_output(scratch, GetParam().reason, GetParam().path);
  const std::set<std::string> names_before = names_beside_the_program(output.directory);
  std::vector<std::string> arguments = c.arguments;
  std::replace(arguments.begin(), arguments.end(), std::string("OUT.MOT"), output.name);
  ChildOptions options;
  options.stdin_bytes = c.piped_bytes();
  options.file_size_limit = c.file_size_limit;
  options.environment = output.environment;
  const ChildResult result = run_kestrin_where_modes_bind(scratch, arguments, options);
  EXPECT_EQ(result.out, c.expected_console);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(output.path), old_in_place_bytes);
  EXPECT_EQ(names_beside_the_program(output.directory), names_before);
  EXPECT_EQ(names_beside_the_program(output.temporary), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Failures, InPlaceEarlyEndTest, ::testing::ValuesIn(in_place_early_ends()),
                         [](const auto& info) {
                           return info.param.early_end.name + "_" + info.param.path.name + "_" +
                                  reason_name(info.param.reason);
                         });

// S3 data from a stream is refused as it arrives: the endless /dev/zero ends.
TEST(OutputTest, EndlessDeviceStopsAtTheTopOfS3) {
  ScratchDirectory scratch;
  const ChildResult result =
      run_kestrin(scratch, {"/dev/zero", "OUT.MOT", "/S3", "/L64", "/ROM=FFF00000"});
  EXPECT_EQ(result.out, "Start=FFF00000\n" + address_too_large);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

// Memory too short for the writer thread and its buffers: the conversion is
// done on one thread with small buffers, and nothing aborts. An address
// sanitizer or an emulator reserves far more address space than any such
// limit, so there the limit cannot be set.
TEST(OutputTest, ShortMemoryConvertsOnOneThread) {
  ScratchDirectory scratch;
  const std::string input = random_bytes(6 << 20, 5);
  write_file(scratch / "in.bin", input);
  ASSERT_EQ(run_kestrin(scratch, {"in.bin", "OUT.MOT", "/S3"}).exit_status, 0);
  const std::string whole = read_file(scratch / "OUT.MOT");
  write_file(scratch / "OUT.MOT", old_bytes);
#if !defined(__SANITIZE_ADDRESS__)
  if (under_emulator()) return;
  // 6 MB: the program loads, but an 8 MiB thread stack does not fit.
  ChildOptions options;
  options.address_space_limit = std::size_t{6000} << 10;
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT", "/S3", "/O"}, options);
  EXPECT_EQ(result.out, complete);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(scratch / "OUT.MOT") == whole);
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "OUT.MOT"}));
#endif
}

// What the replaced file was, it stays. The output is OUT.MOT in the scratch
// directory unless a case says otherwise.
TEST(OutputTest, ModeIsKept) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_bytes);
  ASSERT_EQ(::chmod((scratch / "OUT.MOT").c_str(), 0604), 0);
  ASSERT_EQ(run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O"}).exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  EXPECT_EQ(status_of(scratch / "OUT.MOT").st_mode & 07777, 0604u);
}

TEST(OutputTest, NewFileTakesTheUmask) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  const mode_t mask = ::umask(027);
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT"});
  ::umask(mask);
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(status_of(scratch / "OUT.MOT").st_mode & 07777, 0640u);
}

// Root may give the new file the old one's owner and group.
TEST(OutputTest, OwnerIsKept) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_bytes);
  give_to_unprivileged_user(scratch / "OUT.MOT", Group::unprivileged_users);
  const struct stat before = status_of(scratch / "OUT.MOT");
  ASSERT_EQ(run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O"}).exit_status, 0);
  const struct stat after = status_of(scratch / "OUT.MOT");
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// A file whose group the runner may not give (run as nobody, the file in
// root's group) is written in place: same file, same owner and group.
TEST(OutputTest, OwnerThatCannotBeKeptIsWrittenInPlace) {
  ScratchDirectory scratch;
  prepare_unprivileged_run(scratch, 0777);
  write_file_with_mode(scratch / "OUT.MOT", old_bytes, 0664);
  give_to_unprivileged_user(scratch / "OUT.MOT", Group::root);
  const struct stat before = status_of(scratch / "OUT.MOT");
  const ChildResult result = run_kestrin_where_modes_bind(scratch, {"in.bin", "OUT.MOT", "/O"});
  EXPECT_EQ(result.out, complete);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  const struct stat after = status_of(scratch / "OUT.MOT");
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (::geteuid() == 0) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(names_in(scratch.path()), with_program_copy({"in.bin", "OUT.MOT"}));
}

// A symlinked output stays a symlink; its target is replaced, in its own
// directory. On failure both stay as they were.
TEST(OutputTest, SymlinkStaysAndItsTargetIsReplaced) {
  ScratchDirectory scratch;
  ASSERT_EQ(::mkdir((scratch / "target").c_str(), 0755), 0);
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "target/real.mot", old_bytes);
  ASSERT_EQ(::symlink("target/real.mot", (scratch / "OUT.MOT").c_str()), 0);
  ASSERT_EQ(run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O"}).exit_status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(scratch / "OUT.MOT").st_mode));
  EXPECT_EQ(read_file(scratch / "target/real.mot"), abc_records);
  EXPECT_EQ(names_in(scratch / "target"), std::set<std::string>{"real.mot"});

  write_file(scratch / "target/real.mot", old_bytes);
  ChildOptions options;
  options.stdin_bytes = random_bytes(0x10001, 1);
  const ChildResult failed = run_kestrin(scratch, {"/dev/stdin", "OUT.MOT", "/O"}, options);
  EXPECT_EQ(failed.out, address_too_large);
  EXPECT_TRUE(S_ISLNK(status_of(scratch / "OUT.MOT").st_mode));
  EXPECT_EQ(read_file(scratch / "target/real.mot"), old_bytes);
  EXPECT_EQ(names_in(scratch / "target"), std::set<std::string>{"real.mot"});
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "OUT.MOT", "target"}));
}

// A name that leads through /proc (/dev/stderr, /dev/fd/N) names a file
// some process has open: it is written where it is, as a shell's > writes
// it, never replaced under that process.
TEST(OutputTest, LinkThroughProcIsWrittenWhereItIs) {
  if (windows_program()) return;  // no /proc there
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "err.mot", old_bytes);
  const struct stat before = status_of(scratch / "err.mot");
  ChildOptions options;
  options.working_directory = scratch.path();
  const std::string kestrin = shell_command(kestrin_command({"in.bin", "/dev/stderr", "/O"}));
  const ChildResult result =
      run_program("/bin/sh", {"-c", "exec " + kestrin + " 2>> err.mot"}, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(status_of(scratch / "err.mot").st_ino, before.st_ino);
  const std::string records = read_file(scratch / "err.mot");
  EXPECT_EQ(records.substr(0, 2), "S0");
  EXPECT_EQ(records.substr(33), abc_records.substr(33));
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "err.mot"}));
}

// The output's name gets the new records; the file's other name keeps the
// old content.
TEST(OutputTest, HardLinkKeepsTheOldContent) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_bytes);
  ASSERT_EQ(::link((scratch / "OUT.MOT").c_str(), (scratch / "other.mot").c_str()), 0);
  ASSERT_EQ(run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O"}).exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  EXPECT_EQ(read_file(scratch / "other.mot"), old_bytes);
}

// A writable output in a directory that may not be written is written in
// place, as the same file; a read-only output there stays refused.
TEST(OutputTest, ReadOnlyDirectoryIsWrittenInPlace) {
  ScratchDirectory scratch;
  prepare_unprivileged_run(scratch, 0755);
  ASSERT_EQ(::mkdir((scratch / "locked").c_str(), 0755), 0);
  write_file_with_mode(scratch / "locked/OUT.MOT", old_bytes, 0666);
  write_file_with_mode(scratch / "locked/RO.MOT", old_bytes, 0444);
  const struct stat before = status_of(scratch / "locked/OUT.MOT");
  ASSERT_EQ(::chmod((scratch / "locked").c_str(), 0555), 0);

  const ChildResult result =
      run_kestrin_where_modes_bind(scratch, {"in.bin", "locked/OUT.MOT", "/O"});
  EXPECT_EQ(result.out, complete);
  EXPECT_EQ(result.exit_status, 0);
  const std::string records = read_file(scratch / "locked/OUT.MOT");
  // The name field of the S0 record is that of "locked/OUT.MOT".
  EXPECT_EQ(records.substr(33), abc_records.substr(33));
  EXPECT_EQ(status_of(scratch / "locked/OUT.MOT").st_ino, before.st_ino);

  std::filesystem::remove(scratch / "kestrin");
  const ChildResult refused =
      run_kestrin_where_modes_bind(scratch, {"in.bin", "locked/RO.MOT", "/O"});
  EXPECT_EQ(refused.out, cannot_create);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "locked/RO.MOT"), old_bytes);
  EXPECT_EQ(names_in(scratch / "locked"), (std::set<std::string>{"OUT.MOT", "RO.MOT"}));
}

// A read-only output stays refused even where the directory may be written.
TEST(OutputTest, ReadOnlyOutputInWritableDirectoryIsRefused) {
  ScratchDirectory scratch;
  prepare_unprivileged_run(scratch, 0777);
  write_file_with_mode(scratch / "OUT.MOT", old_bytes, 0444);
  const ChildResult result = run_kestrin_where_modes_bind(scratch, {"in.bin", "OUT.MOT", "/O"});
  EXPECT_EQ(result.out, cannot_create);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
  EXPECT_EQ(names_in(scratch.path()), with_program_copy({"in.bin", "OUT.MOT"}));
}

// A device is written in place and never removed, on success or failure.
TEST(OutputTest, DevicesAreWrittenInPlace) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  const struct stat null_before = status_of("/dev/null");
  EXPECT_EQ(run_kestrin(scratch, {"in.bin", "/dev/null", "/O"}).out, complete);
  const struct stat null_after = status_of("/dev/null");
  EXPECT_EQ(null_after.st_ino, null_before.st_ino);
  EXPECT_TRUE(S_ISCHR(null_after.st_mode));
  const ChildResult full = run_kestrin(scratch, {"in.bin", "/dev/full", "/O"});
  EXPECT_EQ(full.out, cannot_write);
  EXPECT_TRUE(S_ISCHR(status_of("/dev/full").st_mode));
}

// Through a symlink to a file it may not write: the run refuses it as
// opening it would be refused, although a rename in that directory would be
// allowed. Where the system protects symlinks in sticky directories, root
// does not follow another user's symlink there either.
TEST(OutputTest, SymlinkToAFileItMayNotWriteIsRefused) {
  ScratchDirectory scratch;
  prepare_unprivileged_run(scratch, 0777);
  write_file_with_mode(scratch / "owned.mot", old_bytes, 0644);
  ASSERT_EQ(::symlink("owned.mot", (scratch / "link.mot").c_str()), 0);
  if (::geteuid() == 0) {
    give_to_unprivileged_user(scratch / "link.mot", Group::unprivileged_users);
    // Owned by root, written by nobody: refused.
    const ChildResult result =
        run_kestrin_where_modes_bind(scratch, {"in.bin", "link.mot", "/O"});
    EXPECT_EQ(result.out, cannot_create);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(scratch / "owned.mot"), old_bytes);
    EXPECT_TRUE(S_ISLNK(status_of(scratch / "link.mot").st_mode));
    EXPECT_EQ(names_in(scratch.path()),
              (std::set<std::string>{"in.bin", "owned.mot", "link.mot", "kestrin"}));

    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protected_symlinks = 0;
    if (setting >> protected_symlinks && protected_symlinks == 1) {
      ASSERT_EQ(::chmod(scratch.path().c_str(), 01777), 0);
      const ChildResult sticky = run_kestrin(scratch, {"in.bin", "link.mot", "/O"});
      EXPECT_EQ(sticky.out, cannot_create);
      EXPECT_EQ(sticky.exit_status, 1);
      EXPECT_EQ(read_file(scratch / "owned.mot"), old_bytes);
    }
  }
  // A read-only file of the runner's own, through a symlink: the directory
  // would allow a rename and the owner could be kept, yet it is refused.
  std::filesystem::remove(scratch / "kestrin");
  write_file_with_mode(scratch / "mine.mot", old_bytes, 0444);
  ASSERT_EQ(::symlink("mine.mot", (scratch / "mine_link.mot").c_str()), 0);
  give_to_unprivileged_user(scratch / "mine.mot", Group::unprivileged_users);
  give_to_unprivileged_user(scratch / "mine_link.mot", Group::unprivileged_users);
  const ChildResult own = run_kestrin_where_modes_bind(scratch, {"in.bin", "mine_link.mot", "/O"});
  EXPECT_EQ(own.out, cannot_create);
  EXPECT_EQ(own.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "mine.mot"), old_bytes);
}

// Any name the file system takes can be written, up to 255 bytes, as a new
// file and over an existing one: the temporary name does not grow with it.
TEST(OutputTest, LongestNamesAreWritten) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  const std::string name = std::string(251, 'a') + ".mot";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "new");
    const ChildResult result = run_kestrin(scratch, {"in.bin", name, "/O"});
    EXPECT_EQ(result.out, complete);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(scratch / name).substr(33), abc_records.substr(33));
    EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", name}));
  }
}

// A dangling symlink as the output: the run creates the file the link leads
// to, and a run that fails removes that file, wherever it lies; the link
// stays.
struct DanglingLinkFailure {
  std::string name;
  std::vector<std::string> steering;  // for the preloaded library
  std::optional<std::size_t> file_size_limit;
};

void PrintTo(const DanglingLinkFailure& c, std::ostream* out) { *out << c.name; }

class DanglingLinkTest : public ::testing::TestWithParam<DanglingLinkFailure> {};

TEST_P(DanglingLinkTest, FailureRemovesWhatTheRunCreated) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(300000, 41));
  ASSERT_EQ(::mkdir((scratch / "target").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("target/real.mot", (scratch / "out.mot").c_str()), 0);
  ChildOptions options;
  options.file_size_limit = GetParam().file_size_limit;
  if (!GetParam().steering.empty()) {
    options.environment = with_preloaded_library(GetParam().steering);
  }
  const ChildResult result = run_kestrin(scratch, {"in.bin", "out.mot", "/S3"}, options);
  EXPECT_EQ(result.out, cannot_write);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(S_ISLNK(status_of(scratch / "out.mot").st_mode));
  EXPECT_TRUE(names_in(scratch / "target").empty());
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "out.mot", "target"}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DanglingLinkTest,
    ::testing::Values(DanglingLinkFailure{"SizeLimit", {}, 100000},
                      DanglingLinkFailure{"CloseFails", {"KESTRIN_TEST_FAIL_CLOSE=1"}, {}}),
    [](const auto& info) { return info.param.name; });

// A failure of the final step reports the system's own reason, whatever its
// number: a full quota (EDQUOT, 122) stays that, not an input/output error.
// The old file stays and nothing else is left.
TEST(OutputTest, FailedReplacementKeepsTheSystemsReason) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_bytes);
  ChildOptions options;
  options.environment = with_preloaded_library({"KESTRIN_TEST_FAIL_RENAME=122"});
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT", "/O"}, options);
  EXPECT_EQ(result.out, cannot_write);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find(std::strerror(EDQUOT)), std::string::npos) << result.err;
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "OUT.MOT"}));
}

// Where the file system cannot rename without replacing (RENAME_NOREPLACE
// refused), a new output's named temporary file is linked to the name
// instead: the temporary name is gone afterwards. Without a guard, which
// would remove it too.
TEST(OutputTest, NewFileWithoutRenameNoReplaceLeavesNoTemporaryName) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ChildOptions options;
  options.environment = with_preloaded_library(
      {"KESTRIN_TEST_REFUSE_UNNAMED=1", without_guard,
       "KESTRIN_TEST_NO_RENAME_NOREPLACE=1"});
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT"}, options);
  EXPECT_EQ(result.out, complete);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "OUT.MOT"}));
}

// A new output's name taken by another file while the run puts its own
// there (held at that step): the run fails and leaves the other file.
TEST(OutputTest, NameTakenWhileANewFileIsPublishedIsLeftAlone) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ASSERT_EQ(::mkfifo((scratch / "hold.fifo").c_str(), 0600), 0);
  ChildOptions options;
  options.working_directory = scratch.path();
  options.environment = with_preloaded_library(
      {"KESTRIN_TEST_HOLD_LINK=" + (scratch / "hold.fifo"),
       "KESTRIN_TEST_HOLD_RENAME=" + (scratch / "hold.fifo")});
  const Command command = kestrin_command({"in.bin", "OUT.MOT"});
  ChildProcess child(command.program, command.arguments, options);
  // Opened once the run waits at its last step.
  int hold = -1;
  for (int tries = 0; tries < 30000 && hold < 0; ++tries) {
    hold = ::open((scratch / "hold.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (hold < 0) ::usleep(1000);
  }
  ASSERT_GE(hold, 0) << "the run never reached its last step";
  write_file(scratch / "OUT.MOT", "someone else's file\n");
  ::close(hold);
  const ChildResult result = child.wait();
  EXPECT_EQ(result.out, cannot_write);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "someone else's file\n");
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "hold.fifo", "OUT.MOT"}));
}

// Where /proc is missing, an unnamed file cannot be given a name: a named
// one stands in, as a new file and over an existing one. /proc is taken away
// by the preloaded library and, for root, by a tmpfs over it in a mount
// namespace of the run's own.
TEST(WithoutProcTest, NamedFileStandsIn) {
  const std::string unshare = find_on_path("unshare");
  ASSERT_FALSE(unshare.empty()) << "unshare is missing (Debian package util-linux)";
  struct Way {
    std::string name;
    bool mount_namespace;
  };
  std::vector<Way> ways = {{"preloaded library", false}};
  // A sanitizer's runtime and an emulator need /proc themselves.
#if !defined(__SANITIZE_ADDRESS__)
  if (::geteuid() == 0 && !under_emulator() && !windows_program()) {
    ways.push_back({"tmpfs over /proc", true});
  }
#endif
  for (const Way& way : ways) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(way.name + (existing ? ", over an existing file" : ", new"));
      ScratchDirectory scratch;
      write_file(scratch / "in.bin", "abc");
      if (existing) write_file(scratch / "OUT.MOT", old_bytes);
      ChildOptions options;
      options.working_directory = scratch.path();
      ChildResult result;
      const Command command = kestrin_command({"in.bin", "OUT.MOT", "/O"});
      if (way.mount_namespace) {
        std::vector<std::string> arguments = {
            "-m", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
            command.program};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        result = run_program(unshare, arguments, options);
      } else {
        options.environment = with_preloaded_library({"KESTRIN_TEST_WITHOUT_PROC=1"});
        result = run_program(command.program, command.arguments, options);
      }
      EXPECT_EQ(result.out, complete);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
      EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "OUT.MOT"}));
    }
  }
}

}  // namespace
}  // namespace kestrin::testing
