// Runs a program as a child process with chosen standard streams and limits,
// and collects what it wrote and how it ended.
#pragma once

#include <sys/types.h>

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
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so writes fail instead.
  std::optional<std::size_t> file_size_limit;
  // Run as this user and group instead of the caller's.
  std::optional<uid_t> user;
  // Extra environment entries, NAME=value.
  std::vector<std::string> environment;
};

struct ChildResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  long peak_memory_kib = 0;  // the child's peak resident set size
};

ChildResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments,
                        const ChildOptions& options = {});

// An unprivileged user for tests whose permissions must bind: "nobody".
uid_t unprivileged_user();

// Whether a program can be found on PATH.
bool on_path(const std::string& program);

// The path of a program found on PATH, or "" if there is none; a name with
// a "/" is returned as it is.
std::string find_on_path(const std::string& program);

}  // namespace kestrin::testing
