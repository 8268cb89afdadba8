// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The question before an existing output file is replaced: on a real
// pseudo-terminal, and with standard input redirected.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include "support/console_texts.h"
#include "support/locales.h"
#include "support/modes.h"
#include "support/program.h"
#include "support/terminal.h"

namespace kestrin::testing {
namespace {

// The texts on a terminal are code page 932 bytes under the C locale.
const TerminalOptions c_locale = {{"LC_ALL=C"}};

const std::string old_content = "old content\n";

const std::string question = cp932(console_text::question);
const std::string declined = cp932(console_text::declined);
const std::string complete = cp932(console_text::complete);

struct KeyCase {
  std::string name;
  std::string keys;
  bool replaces;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class TerminalKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeyTest, AnswersTheQuestion) {
  const KeyCase& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_content);
  const Command command = kestrin_command({"in.bin", "OUT.MOT"});
  TerminalSession terminal(command.program, command.arguments, scratch.path(),
                           c_locale);

  // The bell and the question are shown before the program waits for a key.
  ASSERT_TRUE(terminal.wait_for_text(on_terminal(question))) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
  EXPECT_EQ(terminal.modes().c_cc[VMIN], 1);
  terminal.type(c.keys);
  const TerminalSession::Ending ending = terminal.wait_for_end();

  // Nothing but the texts is shown: the key is not echoed.
  EXPECT_EQ(terminal.shown(), on_terminal(question + (c.replaces ? complete : declined)));
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.exit_status, c.replaces ? 0 : 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), c.replaces ? abc_records : old_content);
  EXPECT_TRUE(same_modes(terminal.modes(), terminal.initial_modes()));
}

std::string key_name(const ::testing::TestParamInfo<KeyCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeyTest,
    ::testing::Values(KeyCase{"LowerY", "y", true}, KeyCase{"UpperY", "Y", true},
                      KeyCase{"LowerN", "n", false}, KeyCase{"UpperN", "N", false},
                      KeyCase{"Enter", "\r", false}, KeyCase{"Escape", "\x1b", false},
                      KeyCase{"CtrlC", "\x03", false}, KeyCase{"CursorUp", "\x1b[A", false},
                      KeyCase{"Blank", " ", false}, KeyCase{"CtrlS", "\x13", false},
                      KeyCase{"YesWord", "yes\r", true}),
    key_name);

// A key typed before the question answers it (the terminal echoes it while
// nobody reads yet; the program itself shows nothing of it).
TEST(TerminalTest, KeyTypedAheadAnswers) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_content);
  const Command command = kestrin_command({"in.bin", "OUT.MOT"});
  TerminalSession terminal(command.program, command.arguments, scratch.path(),
                           {c_locale.environment, "y"});
  const TerminalSession::Ending ending = terminal.wait_for_end();
  // GCC 12 warns falsely about a literal + std::string here (-Wrestrict).
  const std::string echoed_by_terminal = "y";
  EXPECT_EQ(terminal.shown(), echoed_by_terminal + on_terminal(question + complete));
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  EXPECT_TRUE(same_modes(terminal.modes(), terminal.initial_modes()));
}

TEST(TerminalTest, NoQuestionWithO) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_content);
  const Command command = kestrin_command({"in.bin", "OUT.MOT", "/O"});
  TerminalSession terminal(command.program, command.arguments, scratch.path(),
                           c_locale);
  const TerminalSession::Ending ending = terminal.wait_for_end();
  EXPECT_EQ(terminal.shown(), on_terminal(complete));
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
}

TEST(TerminalTest, NoQuestionWithoutExistingFile) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  const Command command = kestrin_command({"in.bin", "OUT.MOT"});
  TerminalSession terminal(command.program, command.arguments, scratch.path(),
                           c_locale);
  const TerminalSession::Ending ending = terminal.wait_for_end();
  EXPECT_EQ(terminal.shown(), on_terminal(complete));
  EXPECT_EQ(ending.exit_status, 0);
}

// A signal that ends the program while it waits leaves the terminal and the
// old file as they were: every catchable one whose default action ends the
// process, faults and real-time signals included. One ignored from the start
// (nohup) stays ignored, and the question still takes its key.
TEST(TerminalTest, SignalWhileWaitingRestoresModes) {
  struct Case {
    int signal_number;
    bool ignored_at_start;
  };
  std::vector<Case> cases = {
      Case{SIGINT, false},  Case{SIGTERM, false}, Case{SIGHUP, false},    Case{SIGQUIT, false},
      Case{SIGUSR1, false}, Case{SIGUSR2, false}, Case{SIGALRM, false},   Case{SIGPIPE, false},
      Case{SIGXCPU, false}, Case{SIGVTALRM, false}, Case{SIGPROF, false}, Case{SIGIO, false},
      Case{SIGPWR, false},  Case{SIGSYS, false},  Case{SIGTRAP, false},   Case{SIGABRT, false},
      Case{SIGBUS, false},  Case{SIGFPE, false},  Case{SIGILL, false},    Case{SIGSEGV, false},
      Case{SIGSTKFLT, false},
      Case{SIGINT, true},   Case{SIGTERM, true},  Case{SIGHUP, true},     Case{SIGQUIT, true}};
  // qemu-user hands this machine's first two real-time signals to the
  // emulated C library's own internal ones, which no program can handle.
  const int first_real_time = under_emulator() ? SIGRTMIN + 2 : SIGRTMIN;
  for (int number = first_real_time; number <= SIGRTMAX; ++number) {
    cases.push_back(Case{number, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.ignored_at_start ? ", ignored at start" : ""));
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", "abc");
    write_file(scratch / "OUT.MOT", old_content);
    TerminalOptions options = c_locale;
    // Under AddressSanitizer the faults reach its own handlers, which would
    // report them and exit instead of dying by them.
    options.environment.push_back(
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
        "handle_sigill=0:handle_sigtrap=0");
    if (c.ignored_at_start) options.ignored_signals.push_back(c.signal_number);
    const Command command = kestrin_command({"in.bin", "OUT.MOT"});
    TerminalSession terminal(command.program, command.arguments, scratch.path(),
                             options);
    ASSERT_TRUE(terminal.wait_for_text(on_terminal(question)));
    ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
    terminal.send_signal(c.signal_number);
    // An ignored signal is discarded as it is sent: the key comes after it.
    if (c.ignored_at_start) terminal.type("y");
    const TerminalSession::Ending ending = terminal.wait_for_end();
    EXPECT_EQ(ending.signal, c.ignored_at_start ? 0 : c.signal_number);
    EXPECT_EQ(ending.exit_status, c.ignored_at_start ? 0 : -1);
    EXPECT_TRUE(same_modes(terminal.modes(), terminal.initial_modes()));
    EXPECT_EQ(read_file(scratch / "OUT.MOT"), c.ignored_at_start ? abc_records : old_content);
  }
}

// A job stopped at the question gives the terminal back as it was; continued,
// it waits for its key in single-key mode again, and the answer leaves the
// terminal as it was.
TEST(TerminalTest, StopAtTheQuestionRestoresModes) {
  for (const int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDirectory scratch;
    write_file(scratch / "in.bin", "abc");
    write_file(scratch / "OUT.MOT", old_content);
    TerminalOptions options = c_locale;
    options.job_control = true;
    const Command command = kestrin_command({"in.bin", "OUT.MOT"});
    TerminalSession terminal(command.program, command.arguments, scratch.path(),
                             options);
    ASSERT_TRUE(terminal.wait_for_text(on_terminal(question)));
    ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
    terminal.send_signal(signal_number);
    ASSERT_TRUE(terminal.wait_for_stop());
    EXPECT_TRUE(same_modes(terminal.modes(), terminal.initial_modes()));
    terminal.send_signal(SIGCONT);
    ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
    terminal.type("y");
    const TerminalSession::Ending ending = terminal.wait_for_end();
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_TRUE(same_modes(terminal.modes(), terminal.initial_modes()));
    EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  }
}

// The input is standard input itself: through /dev/stdin from a pipe, or the
// same file named and redirected (the row that also runs under wine). Its
// data never answers the question: the key comes from the terminal, or the
// answer is no.
struct StandardInputCase {
  std::string name;
  std::string input_argument;
  std::string redirection;  // of the program's standard input, if any
};

void PrintTo(const StandardInputCase& c, std::ostream* out) { *out << c.name; }

const StandardInputCase standard_input_cases[] = {
    {"Pipe", "/dev/stdin", ""}, {"SameFile", "in.bin", " < in.bin"}};

const std::string yes_data = "yes";
const std::string yes_records =
    "S00E00004F555420202020204D4F5469\nS1060000796573A8\nS9030000FC\n";

// A shell line that pipes the data to the program, and then keeps what is
// left of the pipe in "rest" and the program's status in "status".
std::string piped_to_kestrin(const StandardInputCase& c) {
  return "printf " + yes_data + " | { " +
         shell_command(kestrin_command({c.input_argument, "OUT.MOT"})) + c.redirection +
         "; echo $? > status; cat > rest; }";
}

class StandardInputTest : public ::testing::TestWithParam<StandardInputCase> {};

TEST_P(StandardInputTest, WithoutTerminalIsNo) {
  const StandardInputCase& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", yes_data);
  write_file(scratch / "OUT.MOT", old_content);
  ChildOptions options;
  options.working_directory = scratch.path();
  options.without_terminal = true;
  const ChildResult result = run_program("/bin/sh", {"-c", piped_to_kestrin(c)}, options);
  EXPECT_EQ(result.out, console_bytes(question + declined));
  EXPECT_EQ(read_file(scratch / "status"), "1\n");
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_content);
  // No data byte was taken.
  EXPECT_EQ(read_file(scratch / "rest"), yes_data);
}

std::string standard_input_name(const ::testing::TestParamInfo<StandardInputCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, StandardInputTest,
                         ::testing::ValuesIn(standard_input_cases), standard_input_name);

class StandardInputTerminalTest
    : public ::testing::TestWithParam<std::tuple<StandardInputCase, KeyCase>> {};

TEST_P(StandardInputTerminalTest, TerminalAnswers) {
  const auto& [c, key] = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", yes_data);
  write_file(scratch / "OUT.MOT", old_content);
  TerminalSession terminal("/bin/sh", {"-c", piped_to_kestrin(c)}, scratch.path(), c_locale);
  ASSERT_TRUE(terminal.wait_for_text(on_terminal(question))) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
  terminal.type(key.keys);
  const TerminalSession::Ending ending = terminal.wait_for_end();
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(terminal.shown(), on_terminal(question + (key.replaces ? complete : declined)));
  EXPECT_EQ(read_file(scratch / "status"), key.replaces ? "0\n" : "1\n");
  // The data is whole: the key came from the terminal.
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), key.replaces ? yes_records : old_content);
  if (!key.replaces) {
    EXPECT_EQ(read_file(scratch / "rest"), yes_data);
  }
  EXPECT_TRUE(same_modes(terminal.modes(), terminal.initial_modes()));
}

std::string source_and_key_name(
    const ::testing::TestParamInfo<std::tuple<StandardInputCase, KeyCase>>& info) {
  return std::get<0>(info.param).name + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    InputsAndKeys, StandardInputTerminalTest,
    ::testing::Combine(::testing::ValuesIn(standard_input_cases),
                       ::testing::Values(KeyCase{"Yes", "y", true}, KeyCase{"No", "n", false})),
    source_and_key_name);

// The data on standard input and standard output in a file: the key comes
// from the terminal, which shows the question; the file keeps the texts.
TEST(TerminalTest, QuestionShownWhenDataComesOnStandardInput) {
  ScratchDirectory scratch;
  write_file(scratch / "OUT.MOT", old_content);
  const std::string command = "printf " + yes_data + " | " +
                              shell_command(kestrin_command({"/dev/stdin", "OUT.MOT"})) +
                              " > log";
  TerminalSession terminal("/bin/sh", {"-c", command}, scratch.path(), c_locale);
  ASSERT_TRUE(terminal.wait_for_text(on_terminal(question))) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
  terminal.type("y");
  const TerminalSession::Ending ending = terminal.wait_for_end();
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(terminal.shown(), on_terminal(question));
  EXPECT_EQ(read_file(scratch / "log"), question + complete);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), yes_records);
}

// A terminal that another program left non-blocking: the run still waits
// for the key.
TEST(TerminalTest, NonBlockingTerminalWaitsForTheKey) {
  const std::string python = find_on_path("python3");
  ASSERT_FALSE(python.empty()) << "python3 is missing (Debian package python3)";
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_content);
  const std::string command =
      python +
      " -c 'import fcntl, os; fcntl.fcntl(0, fcntl.F_SETFL, fcntl.fcntl(0, fcntl.F_GETFL) | "
      "os.O_NONBLOCK)' && exec " +
      shell_command(kestrin_command({"in.bin", "OUT.MOT"}));
  TerminalSession terminal("/bin/sh", {"-c", command}, scratch.path(), c_locale);
  ASSERT_TRUE(terminal.wait_for_text(on_terminal(question))) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
  terminal.type("y");
  const TerminalSession::Ending ending = terminal.wait_for_end();
  EXPECT_EQ(terminal.shown(), on_terminal(question + complete));
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
}

// Keys typed behind the answer ("yes" and Enter) are no command for the
// shell that reads the terminal next: nothing of them is left to read.
TEST(TerminalTest, KeysBehindTheAnswerAreDiscarded) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_content);
  const std::string command = shell_command(kestrin_command({"in.bin", "OUT.MOT"})) +
                              "; stty -icanon min 0 time 10; dd bs=64 count=1 of=left "
                              "2>/dev/null; stty icanon";
  TerminalSession terminal("/bin/sh", {"-c", command}, scratch.path(), c_locale);
  ASSERT_TRUE(terminal.wait_for_text(on_terminal(question))) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
  terminal.type("yes\n");
  terminal.wait_for_end();
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  EXPECT_EQ(read_file(scratch / "left"), "");
}

// With standard output in a file and the key from the terminal, the person
// at the terminal sees the question too, in the user's language; the file
// keeps every text as its code page 932 bytes.
struct ShownQuestionCase {
  std::string name;
  std::vector<std::string> environment;
  std::string made_locale;  // "" none
  std::string shown;
};

void PrintTo(const ShownQuestionCase& c, std::ostream* out) { *out << c.name; }

class ShownQuestionTest : public ::testing::TestWithParam<ShownQuestionCase> {};

TEST_P(ShownQuestionTest, QuestionShownWhenOutputIsRedirected) {
  const ShownQuestionCase& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_content);
  std::vector<std::string> environment = c.environment;
  if (!c.made_locale.empty()) {
    for (const std::string& entry : made_locale_environment(c.made_locale)) {
      environment.push_back(entry);
    }
  }
  const std::string command =
      "exec " + shell_command(kestrin_command({"in.bin", "OUT.MOT"})) + " > log";
  TerminalSession terminal("/bin/sh", {"-c", command}, scratch.path(), {environment});
  ASSERT_TRUE(terminal.wait_for_text(on_terminal(c.shown))) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
  terminal.type("y");
  const TerminalSession::Ending ending = terminal.wait_for_end();
  EXPECT_EQ(terminal.shown(), on_terminal(c.shown));
  EXPECT_EQ(read_file(scratch / "log"), question + complete);
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), abc_records);
  EXPECT_TRUE(same_modes(terminal.modes(), terminal.initial_modes()));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ShownQuestionTest,
    ::testing::Values(ShownQuestionCase{"Japanese", {"LC_ALL=C"}, "", question},
                      ShownQuestionCase{"English", {"LANG=en_US.UTF-8"}, "en_US.UTF-8",
                                        "\aA file of that name exists. Overwrite it? [Y/N]\n"}),
    [](const ::testing::TestParamInfo<ShownQuestionCase>& info) { return info.param.name; });

struct RedirectedCase {
  std::string name;
  std::optional<std::string> piped;  // through a pipe, or else from a file
  std::string file_content;
  long offset;
  bool replaces;
};

void PrintTo(const RedirectedCase& c, std::ostream* out) { *out << c.name; }

class RedirectedAnswerTest : public ::testing::TestWithParam<RedirectedCase> {};

TEST_P(RedirectedAnswerTest, FirstByteAnswers) {
  const RedirectedCase& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  write_file(scratch / "OUT.MOT", old_content);
  write_file(scratch / "answer.txt", c.file_content);
  ChildOptions options;
  options.stdin_bytes = c.piped;
  options.stdin_path = scratch / "answer.txt";
  options.stdin_offset = c.offset;
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT"}, options);
  EXPECT_EQ(result.out, console_bytes(question + (c.replaces ? complete : declined)));
  EXPECT_EQ(result.exit_status, c.replaces ? 0 : 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), c.replaces ? abc_records : old_content);
}

std::string redirected_name(const ::testing::TestParamInfo<RedirectedCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RedirectedAnswerTest,
    ::testing::Values(
        RedirectedCase{"FileY", {}, "y\n", 0, true},
        RedirectedCase{"FileUpperY", {}, "Yes", 0, true},
        RedirectedCase{"FileN", {}, "n\n", 0, false},
        RedirectedCase{"EmptyFile", {}, "", 0, false},
        // A seekable input is read from its beginning, wherever it stood.
        RedirectedCase{"FileReadFromStart", {}, "yn", 1, true},
        RedirectedCase{"FileReadFromStartNo", {}, "ny", 1, false},
        RedirectedCase{"PipeY", std::string("y"), "", 0, true},
        RedirectedCase{"PipeN", std::string("n"), "", 0, false},
        RedirectedCase{"EmptyPipe", std::string(), "", 0, false}),
    redirected_name);

// A shell loop that reads its names from the file it also gives each run as
// standard input: the answer is that file's first byte, and the loop still
// sees each line once, as the run leaves the shared offset where it was.
TEST(SharedAnswerInputTest, LoopSeesEachLineOnce) {
  ScratchDirectory scratch;
  for (const std::string name : {"y1", "y2"}) {
    write_file(scratch / (name + ".bin"), "abc");
    write_file(scratch / (name + ".mot"), old_content);
  }
  write_file(scratch / "list", "y1\ny2\n");
  // Bounded, so that a run that moves the offset back shows as a failure
  // instead of a loop without end.
  const std::string loop = "n=0; while [ $n -lt 5 ] && read f; do n=$((n + 1)); "
                           "echo \"$f\" >> seen; " +
                           shell_command(kestrin_command({})) +
                           " \"$f.bin\" \"$f.mot\"; done < list";
  ChildOptions options;
  options.working_directory = scratch.path();
  options.without_terminal = true;
  if (windows_program()) options.environment.push_back("WINEDEBUG=-all");
  const ChildResult result = run_program("/bin/sh", {"-c", loop}, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "seen"), "y1\ny2\n");
  EXPECT_EQ(result.out, console_bytes(question + complete + question + complete));
  for (const std::string name : {"y1", "y2"}) {
    EXPECT_NE(read_file(scratch / (name + ".mot")), old_content) << name;
  }
}

// With standard input closed, the input file must not stand in for it: its
// first byte "y" is no answer.
TEST(RedirectedAnswerTest, ClosedInputIsNo) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", yes_data);
  write_file(scratch / "OUT.MOT", old_content);
  ChildOptions options;
  options.without_terminal = true;
  const ChildResult result = run_program(
      "/bin/sh",
      {"-c", "cd '" + scratch.path() + "' && exec " +
                 shell_command(kestrin_command({"in.bin", "OUT.MOT"})) + " <&-"},
      options);
  EXPECT_EQ(result.out, question + declined);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_content);
}

// No file of the run sits on a standard descriptor that was closed at the
// start, where a read of standard input or a text written to standard output
// or error would meet it. Seen while the run waits for data from a FIFO.
TEST(StandardDescriptorsTest, ClosedOnesHoldNoFileOfTheRun) {
  ScratchDirectory scratch;
  const std::string fifo = scratch / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(scratch / "OUT.MOT", old_content);
  ChildProcess child(
      "/bin/sh", {"-c", "cd '" + scratch.path() + "' && exec " +
                            shell_command(kestrin_command({"in.fifo", "OUT.MOT", "/O"})) +
                            " <&- >&- 2>&-"});
  // Opening the FIFO waits for the program to open it.
  const int feed = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  const std::string descriptors = "/proc/" + std::to_string(child.pid()) + "/fd/";
  auto target = [&](const std::string& entry) {
    std::error_code error;
    return std::filesystem::read_symlink(descriptors + entry, error).string();
  };
  auto in_scratch = [&](const std::string& path) {
    return path.rfind(scratch.path() + "/", 0) == 0;
  };
  // Once the output is open too, every file of the run is.
  auto output_open = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
      const std::string path = target(entry.path().filename().string());
      if (in_scratch(path) && path != fifo) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!output_open() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(output_open());
  for (const std::string standard : {"0", "1", "2"}) {
    SCOPED_TRACE("descriptor " + standard);
    EXPECT_FALSE(in_scratch(target(standard))) << target(standard);
  }
  ASSERT_EQ(::write(feed, yes_data.data(), yes_data.size()),
            static_cast<ssize_t>(yes_data.size()));
  ::close(feed);
  EXPECT_EQ(child.wait().exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"), yes_records);
}

// Existence counts, not readability: files the user may not read are asked
// about too; the create step decides. A directory, which can never be
// created, fails before any question.
TEST(ExistingOutputTest, UnreadableAndOddOutputsAreAskedAbout) {
  struct Case {
    std::string name;
    mode_t mode;  // 0 for a directory
    std::string answer;
    std::string console;
    int status;
    bool replaced;
    std::string error;
  };
  const std::string cannot_create = cp932("出力ファイルが作成出来ません。\n");
  for (const Case& c :
       {Case{"WriteOnlyNo", 0222, "n", question + declined, 1, false, ""},
        Case{"WriteOnlyYes", 0222, "y", question + complete, 0, true, ""},
        Case{"ReadOnlyYes", 0444, "y", question + cannot_create, 1, false,
             "kestrin: OUT.MOT: Permission denied\n"},
        Case{"Directory", 0, "y", cannot_create, 1, false, "kestrin: OUT.MOT: Is a directory\n"}}) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    prepare_unprivileged_run(scratch, 0777);
    if (c.mode == 0) {
      ASSERT_EQ(::mkdir((scratch / "OUT.MOT").c_str(), 0755), 0);
    } else {
      write_file_with_mode(scratch / "OUT.MOT", old_content, c.mode);
    }
    ChildOptions options;
    options.stdin_bytes = c.answer;
    const ChildResult result =
        run_kestrin_where_modes_bind(scratch, {"in.bin", "OUT.MOT"}, options);
    EXPECT_EQ(result.out, c.console);
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.exit_status, c.status);
    if (c.mode != 0) {
      ::chmod((scratch / "OUT.MOT").c_str(), 0644);
      EXPECT_EQ(read_file(scratch / "OUT.MOT"), c.replaced ? abc_records : old_content);
    }
  }
}

}  // namespace
}  // namespace kestrin::testing
