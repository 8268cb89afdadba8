// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A program run on a real pseudo-terminal, driven as a user at a keyboard
// would drive it: read what it shows, type keys, watch the terminal's modes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::testing {

struct TerminalOptions {
  TerminalOptions(std::vector<std::string> environment_entries = {"LC_ALL=C"},
                  std::string keys_typed_ahead = "")
      : environment(std::move(environment_entries)),
        typed_ahead(std::move(keys_typed_ahead)) {}

  // NAME=value entries for the program's environment. The locale variables
  // (LANG, LANGUAGE, LC_*) of the tests' own environment are dropped first, so each
  // session runs under the locale it states here.
  std::vector<std::string> environment;
  // Printable keys typed into the terminal, and echoed by it, before the
  // program starts.
  std::string typed_ahead;
  // Signals the program starts with ignored; every other signal starts at
  // its default action.
  std::vector<int> ignored_signals;
  // The program runs as a job in the terminal's foreground, the way an
  // interactive shell starts it: in a process group of its own under the
  // session's leader, so that the stop signals stop it.
  bool job_control = false;
};

class TerminalSession {
 public:
  TerminalSession(const std::string& program,
                  const std::vector<std::string>& arguments,
                  const std::string& working_directory,
                  const TerminalOptions& options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The terminal's modes as the program's standard input sees them.
  termios modes() const;
  // Waits until the shown text ends with `text`; false after the time limit.
  bool wait_for_text(const std::string& text);
  // Waits until the shown text satisfies `condition`.
  bool wait_for_shown(const std::function<bool(const std::string&)>& condition);
  // Waits until the terminal's modes satisfy `condition`.
  bool wait_for_modes(const std::function<bool(const termios&)>& condition);
  void type(const std::string& keys);
  void send_signal(int signal_number);
  // Waits until the program is stopped; false after the time limit.
  bool wait_for_stop();
  pid_t pid() const { return pid_; }

  struct Ending {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
  };
  // Waits for the program to end and collects the rest of what it showed.
  Ending wait_for_end();
  const std::string& shown() const { return shown_; }

  // Modes captured when the terminal was made, before the program ran.
  const termios& initial_modes() const { return initial_modes_; }

 private:
  void read_available(int timeout_ms);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;     // the program
  pid_t leader_ = -1;  // the session's leader: the program, or its parent
  bool ended_ = false;
  std::string shown_;
  termios initial_modes_{};
};

// Whether two sets of modes agree in every flag and control character.
bool same_modes(const termios& a, const termios& b);

// What a terminal shows of the bytes a program writes: its output processing
// turns "\n" into "\r\n".
std::string on_terminal(const std::string& bytes);

// Whether the modes are those of a program waiting for a single key: no line
// editing, no echo, no signal keys.
bool waiting_for_key(const termios& modes);

}  // namespace kestrin::testing
