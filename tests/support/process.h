// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Runs a program as a child process with chosen standard streams and limits,
// and collects what it wrote and how it ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::testing {

// A program and the arguments that follow its name.
struct Command {
  std::string program;
  std::vector<std::string> arguments;
};

struct ChildOptions {
  std::string working_directory;
  // Standard input: these bytes through a pipe, or else the named file.
  std::optional<std::string> stdin_bytes;
  std::string stdin_path = "/dev/null";
  // Where the named file's read position stands when the child starts.
  long stdin_offset = 0;
  // RLIMIT_FSIZE for the child; SIGXFSZ stays at its default, as a user's
  // shell leaves it.
  std::optional<std::size_t> file_size_limit;
  // RLIMIT_AS for the child, in bytes, as `ulimit -v` sets it.
  std::optional<std::size_t> address_space_limit;
  // Signals the child starts with ignored, as under nohup or in a background
  // job; every other signal starts at its default action.
  std::vector<int> ignored_signals;
  // Standard output is a pipe that is already full when the child starts: its
  // first write there waits until wait() drains the pipe.
  bool full_standard_output = false;
  // Run as this user and group instead of the caller's.
  std::optional<uid_t> user;
  // In a session of its own, with no controlling terminal.
  bool without_terminal = false;
  // Extra environment entries, NAME=value.
  std::vector<std::string> environment;
  // The locale variables of the tests' own environment are dropped before
  // `environment` is added, so that the child runs under the locale it
  // states there.
  bool drop_inherited_locale = false;
};

struct ChildResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  long peak_memory_kib = 0;  // the child's peak resident set size
};

// A child that runs while the test acts on it (feeds a FIFO, sends a
// signal); wait() then collects its streams and how it ended.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const ChildOptions& options = {});
  // Kills a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int signal_number);
  // Feeds the standard input bytes, reads both outputs to their end and
  // waits for the child to end.
  ChildResult wait();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int out_fd_ = -1, err_fd_ = -1, in_fd_ = -1;
  std::optional<std::string> stdin_bytes_;
  std::size_t prefilled_out_ = 0;  // bytes put in the full output pipe
};

ChildResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments,
                        const ChildOptions& options = {});

// In a forked child before exec: every signal at its default action but the
// `ignored` ones, and none blocked, as a shell starts a program whatever the
// test runner had set; no core files from the signals that tests send.
void start_with_default_signals(const std::vector<int>& ignored = {});

// In a forked child before exec: unsets LANG, LANGUAGE, LC_ALL and every
// other LC_* variable.
void drop_locale_variables();

// An unprivileged user for tests whose permissions must bind: "nobody".
uid_t unprivileged_user();

// Waits until the condition holds, 30 seconds at the most (a loaded CI
// machine may be slow to schedule a child); whether it came to hold.
bool wait_until(const std::function<bool()>& condition);

// Whether the process has made a new file of its own in `directory`: one
// open without a name ("#inode") or under a temporary name that begins with
// a dot, which under wine may be open in another process but shows in the
// directory. `with_data`: only such a file that holds data already.
bool made_new_file(pid_t pid, const std::string& directory, bool with_data = false);

// Whether a program can be found on PATH.
bool on_path(const std::string& program);

// The path of a program found on PATH, or "" if there is none; a name with
// a "/" is returned as it is.
std::string find_on_path(const std::string& program);

}  // namespace kestrin::testing
