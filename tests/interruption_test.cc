// A conversion ended by a signal: the incomplete output is removed and the
// program dies by that signal, unless the signal was ignored from the start
// or came after the output was complete.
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
#include <stdexcept>
#include <thread>

#include "program.h"
#include "support/terminal.h"

namespace kestrin::testing {
namespace {

const std::string complete = cp932("変換終了\n");

// Generous: a loaded CI machine may be slow to schedule the child.
bool wait_until(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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

class InterruptionTest : public ::testing::TestWithParam<ConversionPath> {};

// The run is held at its second read of the input, with the records of the
// first block written or handed to the writer thread, when the signal comes.
// An interrupted run leaves the directory as it was before the run.
TEST_P(InterruptionTest, SignalDuringConversion) {
  const std::string input = random_bytes(GetParam().input_size, 11);
  std::string whole_output;
  {
    ScratchDirectory reference;
    write_file(reference / "in.bin", input);
    ASSERT_EQ(run_kestrin(reference, {"in.bin", "OUT.MOT", "/S3"}).exit_status, 0);
    whole_output = read_file(reference / "OUT.MOT");
  }
  for (const InterruptCase& c :
       {InterruptCase{SIGINT, false}, InterruptCase{SIGTERM, false},
        InterruptCase{SIGHUP, false}, InterruptCase{SIGQUIT, false},
        InterruptCase{SIGINT, true}, InterruptCase{SIGTERM, true},
        InterruptCase{SIGHUP, true}, InterruptCase{SIGQUIT, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.ignored_at_start ? ", ignored at start" : ""));
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", input);
    ASSERT_EQ(::mkfifo((scratch / "hold.fifo").c_str(), 0600), 0);
    const DirectoryState before_the_run = directory_state(scratch);
    ChildOptions options;
    options.working_directory = scratch.path();
    options.environment = with_preloaded_library(
        {"KESTRIN_TEST_HOLD_READ=in.bin", "KESTRIN_TEST_HOLD_UNTIL=hold.fifo"});
    if (c.ignored_at_start) options.ignored_signals = {c.signal_number};
    const Command command = kestrin_command({"in.bin", "OUT.MOT", "/S3"});
    ChildProcess child(command.program, command.arguments, options);
    // Open once the run waits at its second read; closing it lets the run go on.
    FifoWriter hold(scratch / "hold.fifo");
    child.send_signal(c.signal_number);

    if (!c.ignored_at_start) {
      const ChildResult result = child.wait();
      EXPECT_EQ(result.signal, c.signal_number);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(directory_state(scratch), before_the_run);
      continue;
    }
    hold.close();
    const ChildResult result = child.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, complete);
    DirectoryState converted = before_the_run;
    converted.entries["OUT.MOT"] = whole_output;
    EXPECT_EQ(directory_state(scratch), converted);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, InterruptionTest, ::testing::ValuesIn(conversion_paths),
                         path_name);

// Once the output is closed and whole, a signal ends the program but leaves
// the file: here the program is held at its last step, writing the completion
// text to an output pipe that is full.
TEST(InterruptionTest, SignalAfterCompletionKeepsTheFile) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ChildOptions options;
  options.working_directory = scratch.path();
  options.full_standard_output = true;
  const Command command = kestrin_command({"in.bin", "OUT.MOT"});
  ChildProcess child(command.program, command.arguments, options);
  const std::string output = scratch / "OUT.MOT";
  ASSERT_TRUE(wait_until([&] {
    return file_size(output) == abc_records.size() && !holds_open(child.pid(), output) &&
           process_state(child.pid()) == 'S';
  }));
  child.send_signal(SIGTERM);
  const ChildResult result = child.wait();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(read_file(output), abc_records);
}

// Ctrl-C typed on the console while the output is written: the terminal
// sends SIGINT, and under wine the Windows build's console turns the key
// into a control event. Either way the run ends as interrupted and leaves no
// file.
TEST(InterruptionTest, CtrlCOnTheConsoleRemovesTheOutput) {
  ScratchDirectory scratch;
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
  ASSERT_TRUE(wait_until([&] { return file_size(scratch / "OUT.MOT") > 0; }));
  terminal.type("\x03");
  const TerminalSession::Ending ending = terminal.wait_for_end();
  if (windows_program()) {
    // STATUS_CONTROL_C_EXIT, of which the exit status keeps the low byte.
    EXPECT_EQ(ending.exit_status, 0xC000013A & 0xFF);
  } else {
    EXPECT_EQ(ending.signal, SIGINT);
  }
  EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
}

}  // namespace
}  // namespace kestrin::testing
