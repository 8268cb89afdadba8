// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The ways a raw input's records are checked: how the input reaches the
// program and where the records go, for either record format.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/program.h"

namespace kestrin::testing {

struct RecordPath {
  std::string name;
  // Read as a stream, which a second thread writes out.
  bool input_from_pipe = false;
  bool output_to_standard_output = false;
  std::vector<std::string> environment;
};

inline void PrintTo(const RecordPath& path, std::ostream* out) { *out << path.name; }

inline const std::vector<RecordPath> record_paths = {
    {"SingleThread", false, false, {}},
    {"Mapped", false, false, environment_for({mapped_for_any_size})},
    {"WriterThread", true, false, {}},
    {"StandardOutput", false, true, {}},
};

// The lines, each followed by `line_end`.
inline std::string joined_lines(const std::vector<std::string>& lines,
                                const std::string& line_end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + line_end;
  return text;
}

struct RecordRun {
  ChildResult result;
  std::string records;  // the output file's or standard output's bytes
};

// `input` converted into `output_name` (or standard output) with `options`
// behind the two names, by `path`.
inline RecordRun convert_on_path(const ScratchDirectory& scratch, const RecordPath& path,
                                 const std::string& input, const std::string& output_name,
                                 const std::vector<std::string>& options) {
  ChildOptions child_options;
  child_options.environment = path.environment;
  std::vector<std::string> arguments = {"in.bin", output_name};
  if (path.input_from_pipe) {
    child_options.stdin_bytes = input;
    arguments[0] = "/dev/stdin";
  } else {
    write_file(scratch / "in.bin", input);
  }
  if (path.output_to_standard_output) arguments[1] = "/dev/stdout";
  arguments.insert(arguments.end(), options.begin(), options.end());
  RecordRun run{run_kestrin(scratch, arguments, child_options), ""};
  if (path.output_to_standard_output) {
    run.records = run.result.out;
  } else if (run.result.exit_status == 0) {
    run.records = read_file(scratch / output_name);
  }
  return run;
}

}  // namespace kestrin::testing
