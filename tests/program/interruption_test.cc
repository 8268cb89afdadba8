// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A conversion ended by a signal: the output's name keeps what it held and
// nothing else is left, and the program dies by that signal, unless the
// signal was ignored from the start or came after the output was complete.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/console_texts.h"
#include "support/modes.h"
#include "support/program.h"
#include "support/terminal.h"

namespace kestrin::testing {
namespace {

const std::string complete = cp932(console_text::complete);

std::uint64_t file_size(const std::string& path) {
  struct stat facts;
  return ::stat(path.c_str(), &facts) == 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
}

// Whether the process has the file open.
bool holds_open(pid_t pid, const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat open;
    if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
        open.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

const std::string old_bytes = "S0 the records of an earlier run\n";

// The state letter of the process's main thread: 'S' while it waits.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?'
                                                                      : stat[name_end + 2];
}

// The write end of a FIFO the child reads: its end comes only when the test
// closes it.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path) {
    // Opened without blocking once the child has it open for reading, so that
    // a child that never opens it cannot hang the test.
    if (!wait_until([&] {
          fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
          return fd_ >= 0;
        })) {
      throw std::runtime_error("the program never opened " + path);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~FifoWriter() { close(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // False when the reader has gone.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct InterruptCase {
  int signal_number;
  bool ignored_at_start;  // as under nohup or in a background job
};

// Every catchable signal whose default action ends the process, sent at
// once or ignored from the start; and SIGKILL.
std::vector<InterruptCase> interrupt_cases() {
  std::vector<InterruptCase> cases;
  for (int signal_number :
       {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU,
        SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
        SIGILL,  SIGSEGV, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
    // qemu-user keeps this machine's first real-time signal for itself: the
    // emulated program never receives it as one of its own.
    if (signal_number == SIGRTMIN && under_emulator()) continue;
    cases.push_back({signal_number, false});
  }
  cases.push_back({SIGKILL, false});
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    cases.push_back({signal_number, true});
  }
  return cases;
}

// The outputs a signal may find: a file replaced (its new file unnamed, or
// named where unnamed files are refused), and one the run creates as a new
// file where a dangling symlink leads, in that file's directory.
struct SignalledOutput {
  std::string name;       // as given to the program
  std::string written;    // where the records land
  bool dangling_symlink;
};

const SignalledOutput signalled_outputs[] = {{"OUT.MOT", "OUT.MOT", false},
                                             {"link.mot", "target/real.mot", true}};

class InterruptionTest : public ::testing::TestWithParam<ConversionPath> {};

// The run is held at its second read of the input, with the records of the
// first block written or handed to the writer thread, when the signal comes.
// An interrupted run leaves the directory as it was before the run.
TEST_P(InterruptionTest, SignalDuringConversion) {
  const std::string input = random_bytes(GetParam().input_size, 11);
  // The records as written under `name`, whose S0 record names it.
  auto whole_output_as = [&](const std::string& name) {
    ScratchDirectory reference;
    write_file(reference / "in.bin", input);
    EXPECT_EQ(run_kestrin(reference, {"in.bin", name, "/S3"}).exit_status, 0);
    return read_file(reference / name);
  };
  const std::string whole_output = whole_output_as("OUT.MOT");
  const std::string whole_output_through_link = whole_output_as("link.mot");
  for (const SignalledOutput& output : signalled_outputs)
  for (const InterruptCase& c : interrupt_cases()) {
    SCOPED_TRACE(output.name + ", " + strsignal(c.signal_number) +
                 (c.ignored_at_start ? ", ignored at start" : ""));
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", input);
    ASSERT_EQ(::mkfifo((scratch / "hold.fifo").c_str(), 0600), 0);
    if (output.dangling_symlink) {
      ASSERT_EQ(::mkdir((scratch / "target").c_str(), 0755), 0);
      ASSERT_EQ(::symlink(output.written.c_str(), (scratch / output.name).c_str()), 0);
    } else {
      write_file(scratch / output.name, old_bytes);
    }
    const DirectoryState before_the_run = directory_state(scratch);
    const std::set<std::string> names_before_the_run = names_below(scratch.path());
    ChildOptions options;
    options.working_directory = scratch.path();
    std::vector<std::string> steering = GetParam().steering;
    steering.push_back("KESTRIN_TEST_HOLD_READ=in.bin");
    steering.push_back("KESTRIN_TEST_HOLD_UNTIL=hold.fifo");
    // What SIGKILL leaves of a named temporary file, its guard removes.
    steering.push_back(c.signal_number == SIGKILL ? with_guard : without_guard);
    options.environment = with_preloaded_library(steering);
    // A sanitizer's own handlers of the faults step aside for the program's.
    options.environment.push_back(
        "ASAN_OPTIONS=verify_asan_link_order=0:halt_on_error=1:handle_segv=0:handle_sigbus=0:"
        "handle_sigfpe=0:handle_sigill=0:handle_abort=0:handle_sigtrap=0");
    if (c.ignored_at_start) options.ignored_signals = {c.signal_number};
    const Command command = kestrin_command({"in.bin", output.name, "/S3", "/O"});
    ChildProcess child(command.program, command.arguments, options);
    // Open once the run waits at its second read; closing it lets the run go on.
    FifoWriter hold(scratch / "hold.fifo");
    child.send_signal(c.signal_number);

    if (!c.ignored_at_start) {
      const ChildResult result = child.wait();
      EXPECT_EQ(result.signal, c.signal_number);
      EXPECT_EQ(result.out, "");
      if (c.signal_number == SIGKILL) {
        // The guard removes a named temporary file after the program's end,
        // at a moment of its own: its names are listed until it has, and
        // only then are the files read, none of which can vanish then.
        EXPECT_TRUE(
            wait_until([&] { return names_below(scratch.path()) == names_before_the_run; }));
      }
      EXPECT_EQ(directory_state(scratch), before_the_run);
      continue;
    }
    hold.close();
    const ChildResult result = child.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, complete);
    DirectoryState converted = before_the_run;
    converted.entries[output.written] =
        output.dangling_symlink ? whole_output_through_link : whole_output;
    EXPECT_EQ(directory_state(scratch), converted);
  }
}

// Two runs on one name, their conversions overlapping: the one that ends
// first replaces the old file; the other finds the name changed under it,
// fails with the write-failure text and leaves the first one's output.
TEST(InterruptionTest, TwoRunsOnOneName) {
  ScratchDirectory scratch;
  const std::string inputs[2] = {random_bytes(3 << 20, 21), random_bytes(2 << 20, 22)};
  std::string outputs[2];
  for (int i = 0; i < 2; ++i) {
    ScratchDirectory reference;
    write_file(reference / "in.bin", inputs[i]);
    ASSERT_EQ(run_kestrin(reference, {"in.bin", "OUT.MOT", "/S3"}).exit_status, 0);
    outputs[i] = read_file(reference / "OUT.MOT");
  }
  write_file(scratch / "OUT.MOT", old_bytes);
  ASSERT_EQ(::mkfifo((scratch / "a.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((scratch / "b.fifo").c_str(), 0600), 0);
  ChildOptions options;
  options.working_directory = scratch.path();
  const Command a = kestrin_command({"a.fifo", "OUT.MOT", "/S3", "/O"});
  const Command b = kestrin_command({"b.fifo", "OUT.MOT", "/S3", "/O"});
  ChildProcess run_a(a.program, a.arguments, options);
  ChildProcess run_b(b.program, b.arguments, options);
  FifoWriter fifo_a(scratch / "a.fifo");
  FifoWriter fifo_b(scratch / "b.fifo");
  // Both have begun writing before either ends.
  ASSERT_TRUE(fifo_a.write(std::string_view(inputs[0]).substr(0, 1 << 20)));
  ASSERT_TRUE(fifo_b.write(std::string_view(inputs[1]).substr(0, 1 << 20)));
  ASSERT_TRUE(fifo_a.write(std::string_view(inputs[0]).substr(1 << 20)));
  ASSERT_TRUE(fifo_b.write(std::string_view(inputs[1]).substr(1 << 20)));
  fifo_b.close();
  const ChildResult result_b = run_b.wait();
  EXPECT_EQ(result_b.out, complete);
  EXPECT_EQ(result_b.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), outputs[1]);
  fifo_a.close();
  const ChildResult result_a = run_a.wait();
  EXPECT_EQ(result_a.out, cp932("出力ファイルに書き込めません。\n"));
  EXPECT_EQ(result_a.exit_status, 1);
  EXPECT_TRUE(read_file(scratch / "OUT.MOT") == outputs[1]);
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"a.fifo", "b.fifo", "OUT.MOT"}));
}

// A conversion of the FIFO in.fifo, fed 2 MiB and seen writing its new file
// into `directory`: the moment at which the tests below act on a run.
struct RunMidWay {
  RunMidWay(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
            const std::string& directory)
      : command(kestrin_command(arguments)),
        child(command.program, command.arguments, in_scratch_with_fifo(scratch)),
        fifo(scratch / "in.fifo") {
    reached = fifo.write(std::string(2 << 20, 'a')) &&
              wait_until([&] { return made_new_file(child.pid(), directory, true); });
  }

  static ChildOptions in_scratch_with_fifo(const ScratchDirectory& scratch) {
    if (::mkfifo((scratch / "in.fifo").c_str(), 0600) != 0) {
      throw std::runtime_error("cannot make in.fifo");
    }
    ChildOptions options;
    options.working_directory = scratch.path();
    return options;
  }

  const Command command;
  ChildProcess child;
  FifoWriter fifo;
  bool reached = false;
};

// A reader during the conversion sees the old file under the output's name,
// never an empty or partial one; afterwards the complete new one.
TEST(InterruptionTest, ReaderSeesTheOldFileDuringTheConversion) {
  ScratchDirectory scratch;
  write_file(scratch / "OUT.MOT", old_bytes);
  RunMidWay run(scratch, {"in.fifo", "OUT.MOT", "/S3", "/O"}, scratch.path());
  ASSERT_TRUE(run.reached);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
  ASSERT_TRUE(run.fifo.write("abc"));
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
  run.fifo.close();
  const ChildResult result = run.child.wait();
  EXPECT_EQ(result.exit_status, 0);
  const std::string records = read_file(scratch / "OUT.MOT");
  EXPECT_EQ(records.substr(records.size() - 15), "S70500000000FA\n");
}

// The output's name is given to another file while the conversion runs: the
// run does not replace that file, fails with the write-failure text, and
// leaves nothing of its own.
TEST(InterruptionTest, NameTakenByAnotherFileDuringTheConversionIsLeftAlone) {
  ScratchDirectory scratch;
  write_file(scratch / "OUT.MOT", old_bytes);
  RunMidWay run(scratch, {"in.fifo", "OUT.MOT", "/S3", "/O"}, scratch.path());
  ASSERT_TRUE(run.reached);
  write_file(scratch / "other", "someone else's file\n");
  ASSERT_EQ(::rename((scratch / "other").c_str(), (scratch / "OUT.MOT").c_str()), 0);
  run.fifo.close();
  const ChildResult result = run.child.wait();
  EXPECT_EQ(result.out, cp932("出力ファイルに書き込めません。\n"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), "someone else's file\n");
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.fifo", "OUT.MOT"}));
}

// The output's directory is removed while the conversion runs: the final
// step fails, and the run says so instead of reporting success for a file
// that does not exist.
TEST(InterruptionTest, DirectoryRemovedDuringTheConversionFails) {
  ScratchDirectory scratch;
  ASSERT_EQ(::mkdir((scratch / "out").c_str(), 0755), 0);
  RunMidWay run(scratch, {"in.fifo", "out/OUT.MOT", "/S3"}, scratch / "out");
  ASSERT_TRUE(run.reached);
  // With the run's named temporary file, where unnamed files are refused.
  ASSERT_GT(std::filesystem::remove_all(scratch / "out"), 0u);
  run.fifo.close();
  const ChildResult result = run.child.wait();
  EXPECT_EQ(result.out, cp932("出力ファイルに書き込めません。\n"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"in.fifo"});
}

// SIGKILL at spread-out moments of one conversion over an existing output:
// after each, the name holds the old bytes or the complete new records, and
// nothing else is left. No moment is timed: the kills come after growing
// parts of the input were read, and the last one after the program ended.
TEST(InterruptionTest, KilledAtAnyMomentLeavesOldOrNew) {
  const std::string input = random_bytes(6 << 20, 31);
  std::string whole;
  {
    ScratchDirectory reference;
    write_file(reference / "in.bin", input);
    ASSERT_EQ(run_kestrin(reference, {"in.bin", "OUT.MOT", "/S3"}).exit_status, 0);
    whole = read_file(reference / "OUT.MOT");
  }
  constexpr int kills = 8;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    ScratchDirectory scratch;
    ASSERT_EQ(::mkfifo((scratch / "in.fifo").c_str(), 0600), 0);
    write_file(scratch / "OUT.MOT", old_bytes);
    ChildOptions options;
    options.working_directory = scratch.path();
    // The guard of a named temporary file is what this test is about.
    options.environment = {with_guard};
    const Command command = kestrin_command({"in.fifo", "OUT.MOT", "/S3", "/O"});
    ChildProcess child(command.program, command.arguments, options);
    FifoWriter fifo(scratch / "in.fifo");
    const bool last = kill == kills - 1;
    // From before the first byte to the whole input and its end.
    const std::size_t fed = last ? input.size() : input.size() / (kills - 1) * kill;
    ASSERT_TRUE(fifo.write(std::string_view(input).substr(0, fed)));
    if (last) {
      fifo.close();
      ASSERT_TRUE(wait_until([&] { return process_state(child.pid()) == 'Z'; }));
    }
    child.send_signal(SIGKILL);
    child.wait();
    const std::string left = read_file(scratch / "OUT.MOT");
    EXPECT_TRUE(left == (last ? whole : old_bytes)) << left.size() << " bytes";
    // A named temporary file is removed by its guard as the program ends.
    const std::set<std::string> expected = {"in.fifo", "OUT.MOT"};
    wait_until([&] { return names_in(scratch.path()) == expected; });
    EXPECT_EQ(names_in(scratch.path()), expected);
  }
}

// SIGKILL while a large conversion writes its new file: the name keeps the
// old bytes and nothing else is left. The new file has no name, or a guard
// removes its named one; on Windows the system deletes it as its last
// handle closes, which under wine the server does for the killed process.
TEST(InterruptionTest, KilledWhileWritingLeavesNoTemporaryFile) {
  ScratchDirectory scratch;
  write_file(scratch / "OUT.MOT", old_bytes);
  // Sparse: large enough that the conversion is still writing when killed.
  write_file(scratch / "in.bin", "");
  std::filesystem::resize_file(scratch / "in.bin", std::uint64_t{1} << 30);
  ChildOptions options;
  options.working_directory = scratch.path();
  // The guard of a named temporary file is part of what is shown here.
  options.environment = {"KESTRIN_TEST_REFUSE_FORK="};
  if (windows_program()) options.environment.push_back("WINEDEBUG=-all");
  const Command command = kestrin_command({"in.bin", "OUT.MOT", "/S3", "/O"});
  ChildProcess child(command.program, command.arguments, options);
  ASSERT_TRUE(wait_until([&] { return made_new_file(child.pid(), scratch.path(), true); }));
  child.send_signal(SIGKILL);
  EXPECT_EQ(child.wait().signal, SIGKILL);
  const std::set<std::string> expected = {"in.bin", "OUT.MOT"};
  wait_until([&] { return names_in(scratch.path()) == expected; });
  EXPECT_EQ(names_in(scratch.path()), expected);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
}

// SIGKILL of the program's whole process group while the new file is put in
// the old one's place, held at the rename: the name holds the old bytes or
// the whole new records, and nothing else is left. Where the new file had no
// name, a child of its own, which the kill does not reach, completes the
// rename; a named temporary file is removed by its guard.
TEST(InterruptionTest, GroupKilledWhilePublishingLeavesOldOrNew) {
  const std::string input = random_bytes(100000, 32);
  std::string whole;
  {
    ScratchDirectory reference;
    write_file(reference / "in.bin", input);
    ASSERT_EQ(run_kestrin(reference, {"in.bin", "OUT.MOT", "/S3"}).exit_status, 0);
    whole = read_file(reference / "OUT.MOT");
  }
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", input);
  write_file(scratch / "OUT.MOT", old_bytes);
  ASSERT_EQ(::mkfifo((scratch / "hold.fifo").c_str(), 0600), 0);
  ChildOptions options;
  options.working_directory = scratch.path();
  options.without_terminal = true;  // a process group of its own
  options.environment = with_preloaded_library(
      {"KESTRIN_TEST_HOLD_RENAME=" + (scratch / "hold.fifo"), with_guard});
  const Command command = kestrin_command({"in.bin", "OUT.MOT", "/S3", "/O"});
  ChildProcess child(command.program, command.arguments, options);
  FifoWriter hold(scratch / "hold.fifo");
  ASSERT_EQ(::kill(-child.pid(), SIGKILL), 0);
  const ChildResult result = child.wait();
  EXPECT_EQ(result.signal, SIGKILL);
  hold.close();
  // The rename's child or the guard acts after the kill: wait for the end
  // each leaves.
  const std::set<std::string> expected = {"in.bin", "hold.fifo", "OUT.MOT"};
  const std::string& expected_bytes =
      std::getenv("KESTRIN_TEST_NAMED_TEMPORARY_PASS") ? old_bytes : whole;
  EXPECT_TRUE(wait_until([&] {
    return names_in(scratch.path()) == expected && read_file(scratch / "OUT.MOT") == expected_bytes;
  }));
  const std::string left = read_file(scratch / "OUT.MOT");
  EXPECT_TRUE(left == expected_bytes) << left.size() << " bytes";
  EXPECT_EQ(names_in(scratch.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, InterruptionTest, ::testing::ValuesIn(conversion_paths),
                         path_name);

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 2));
    char state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

// The names of temporary files in a directory.
std::set<std::string> temporary_names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const std::string& name : names_in(directory)) {
    if (name.rfind(".kestrin.", 0) == 0) names.insert(name);
  }
  return names;
}

// Where the new file has a name for the whole conversion (no unnamed files,
// or no /proc to name one by).
struct NamedTemporaryWay {
  std::string name;
  std::string steering;
};

class AbandonedTemporaryTest : public ::testing::TestWithParam<NamedTemporaryWay> {};

// A kill of every process of the user (kill -9 -1, a container stopped)
// takes the guard of a named temporary file with the run, and the file
// stays. The next run in that directory removes it, as no living run holds
// its lock, but not the temporary file of a run still converting, nor
// another user's.
TEST_P(AbandonedTemporaryTest, NextRunRemovesWhatAKilledRunLeft) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_bytes);
  ASSERT_EQ(::mkfifo((scratch / "in.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((scratch / "live.fifo").c_str(), 0600), 0);
  ChildOptions options;
  options.working_directory = scratch.path();
  options.environment = with_preloaded_library({GetParam().steering});
  std::set<std::string> expected = {"in.bin", "in.fifo", "live.fifo", "OUT.MOT", "NEXT.MOT",
                                    "LIVE.MOT"};
  if (::geteuid() == 0) {
    // Another user's file of the same form is not this run's to judge.
    const std::string foreign = ".kestrin.0000abcd.123456.tmp";
    write_file(scratch / foreign, "");
    give_to_unprivileged_user(scratch / foreign, Group::unprivileged_users);
    expected.insert(foreign);
  }
  std::set<std::string> abandoned;
  {
    // Taken before the run starts: once the input is opened, the run may
    // make its file at any moment.
    const std::set<std::string> before = temporary_names_in(scratch.path());
    const Command killed = kestrin_command({"in.fifo", "OUT.MOT", "/S3", "/O"});
    ChildProcess child(killed.program, killed.arguments, options);
    FifoWriter fifo(scratch / "in.fifo");
    ASSERT_TRUE(fifo.write(std::string(1 << 20, 'a')));
    ASSERT_TRUE(wait_until([&] { return made_new_file(child.pid(), scratch.path(), true); }));
    const std::vector<pid_t> guards = children_of(child.pid());
    ASSERT_EQ(guards.size(), 1u) << "no guard";
    ASSERT_EQ(::kill(guards[0], SIGKILL), 0);
    child.send_signal(SIGKILL);
    EXPECT_EQ(child.wait().signal, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return ::kill(guards[0], 0) != 0; }));
    for (const std::string& name : temporary_names_in(scratch.path())) {
      if (!before.count(name)) abandoned.insert(name);
    }
    ASSERT_EQ(abandoned.size(), 1u);
  }
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
  const Command live = kestrin_command({"live.fifo", "LIVE.MOT", "/S3"});
  ChildProcess living(live.program, live.arguments, options);
  FifoWriter live_fifo(scratch / "live.fifo");
  ASSERT_TRUE(live_fifo.write(std::string(1 << 20, 'b')));
  ASSERT_TRUE(wait_until([&] { return made_new_file(living.pid(), scratch.path(), true); }));
  const ChildResult next = run_program(kestrin_command({"in.bin", "NEXT.MOT"}).program,
                                       kestrin_command({"in.bin", "NEXT.MOT"}).arguments, options);
  EXPECT_EQ(next.exit_status, 0);
  for (const std::string& name : abandoned) EXPECT_FALSE(file_exists(scratch / name)) << name;
  live_fifo.close();
  const ChildResult lived = living.wait();
  EXPECT_EQ(lived.exit_status, 0) << "the living run's temporary file was taken";
  EXPECT_EQ(names_in(scratch.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AbandonedTemporaryTest,
    ::testing::Values(NamedTemporaryWay{"WithoutUnnamedFiles", "KESTRIN_TEST_REFUSE_UNNAMED=1"},
                      NamedTemporaryWay{"WithoutProc", "KESTRIN_TEST_WITHOUT_PROC=1"}),
    [](const auto& info) { return info.param.name; });

// Once the output is closed and whole, a signal ends the program but leaves
// the file: here the program is held at its last step, writing the completion
// text to an output pipe that is full.
// The output is a new file, or one written in place through a dangling
// symlink (the S0 record of "OUT.MOT" and "LINK.MOT" is as long).
TEST(InterruptionTest, SignalAfterCompletionKeepsTheFile) {
  for (const SignalledOutput& output : signalled_outputs) {
    SCOPED_TRACE(output.name);
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", "abc");
    if (output.dangling_symlink) {
      ASSERT_EQ(::mkdir((scratch / "target").c_str(), 0755), 0);
      ASSERT_EQ(::symlink(output.written.c_str(), (scratch / output.name).c_str()), 0);
    }
    ChildOptions options;
    options.working_directory = scratch.path();
    options.full_standard_output = true;
    const Command command = kestrin_command({"in.bin", output.name});
    ChildProcess child(command.program, command.arguments, options);
    const std::string written = scratch / output.written;
    ASSERT_TRUE(wait_until([&] {
      return file_size(written) == abc_records.size() && !holds_open(child.pid(), written) &&
             process_state(child.pid()) == 'S';
    }));
    child.send_signal(SIGTERM);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(read_file(written).substr(33), abc_records.substr(33));
  }
}

// The file that a dangling symlink leads to is made by another before the
// run ends, which makes its own new file there: neither the run's failure
// (closing its file fails) nor a signal removes or replaces that other file.
TEST(InterruptionTest, OtherFileWhereTheLinkLeadsIsLeftAlone) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "signal" : "failure");
    ScratchDirectory scratch;
    ASSERT_EQ(::mkdir((scratch / "target").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("target/real.mot", (scratch / "link.mot").c_str()), 0);
    ASSERT_EQ(::mkfifo((scratch / "in.fifo").c_str(), 0600), 0);
    ChildOptions options;
    options.working_directory = scratch.path();
    options.environment = with_preloaded_library({"KESTRIN_TEST_FAIL_CLOSE=1", without_guard});
    const Command command = kestrin_command({"in.fifo", "link.mot", "/S3", "/O"});
    ChildProcess child(command.program, command.arguments, options);
    FifoWriter fifo(scratch / "in.fifo");
    ASSERT_TRUE(fifo.write(std::string(1 << 20, 'a')));
    ASSERT_TRUE(wait_until([&] { return made_new_file(child.pid(), scratch / "target", true); }));
    write_file(scratch / "target/real.mot", "someone else's file\n");
    if (by_signal) {
      child.send_signal(SIGTERM);
    } else {
      fifo.close();
    }
    const ChildResult result = child.wait();
    if (by_signal) {
      EXPECT_EQ(result.signal, SIGTERM);
    } else {
      EXPECT_EQ(result.exit_status, 1);
    }
    EXPECT_EQ(read_file(scratch / "target/real.mot"), "someone else's file\n");
  }
}

// Ctrl-C typed on the console while the output is written over an existing
// one: the terminal sends SIGINT, and under wine the Windows build's console
// turns the key into a control event. Either way the run ends as interrupted,
// the old file stays and nothing else is left.
TEST(InterruptionTest, CtrlCOnTheConsoleKeepsTheOldFile) {
  ScratchDirectory scratch;
  write_file(scratch / "OUT.MOT", old_bytes);
  // Sparse, so it costs nothing to make; large enough that the conversion is
  // still writing when the key comes.
  const std::string input = scratch / "in.bin";
  write_file(input, "");
  std::filesystem::resize_file(input, std::uint64_t{1} << 30);
  const Command command = kestrin_command({"in.bin", "OUT.MOT", "/S3", "/O"});
  std::vector<std::string> environment = {"LC_ALL=C"};
  if (windows_program()) environment.push_back("WINEDEBUG=-all");
  TerminalSession terminal(command.program, command.arguments, scratch.path(),
                           TerminalOptions{environment});
  ASSERT_TRUE(wait_until([&] { return made_new_file(terminal.pid(), scratch.path(), true); }));
  terminal.type("\x03");
  const TerminalSession::Ending ending = terminal.wait_for_end();
  if (windows_program()) {
    // STATUS_CONTROL_C_EXIT, of which the exit status keeps the low byte.
    EXPECT_EQ(ending.exit_status, 0xC000013A & 0xFF);
  } else {
    EXPECT_EQ(ending.signal, SIGINT);
  }
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
  // Under wine the new file goes as the server closes the ended process's
  // handles, which may come after the process has ended.
  const std::set<std::string> expected = {"in.bin", "OUT.MOT"};
  wait_until([&] { return names_in(scratch.path()) == expected; });
  EXPECT_EQ(names_in(scratch.path()), expected);
}

}  // namespace
}  // namespace kestrin::testing
