// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A run of kestrin held part-way: the preloaded library (preloaded/reads.cc) makes
// its second read of the input wait for the end of a FIFO, so that the test
// can act on the files while the run stands still, then let it go on.
#pragma once

#include <string>
#include <vector>

namespace kestrin::testing {

class ReadHold {
 public:
  // The environment entries, for with_preloaded_library: `path_steering`,
  // then those that hold the second read of the file named `input_name`
  // until the end of the FIFO `fifo_name` (a name in the run's working
  // directory).
  static std::vector<std::string> steering(std::vector<std::string> path_steering,
                                           const std::string& input_name,
                                           const std::string& fifo_name);

  // Makes the FIFO at `fifo_path`, to be created before the run starts.
  static void make_fifo(const std::string& fifo_path);

  // Waits until the run is held (it has opened the FIFO to read it); throws
  // std::runtime_error when it never is.
  explicit ReadHold(const std::string& fifo_path);
  ~ReadHold();
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

  // Lets the run go on.
  void release();

 private:
  int fd_ = -1;
};

}  // namespace kestrin::testing
