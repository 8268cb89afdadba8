// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/read_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kestrin::testing {

std::vector<std::string> ReadHold::steering(std::vector<std::string> path_steering,
                                            const std::string& input_name,
                                            const std::string& fifo_name) {
  path_steering.push_back("KESTRIN_TEST_HOLD_READ=" + input_name);
  path_steering.push_back("KESTRIN_TEST_HOLD_UNTIL=" + fifo_name);
  return path_steering;
}

void ReadHold::make_fifo(const std::string& fifo_path) {
  if (::mkfifo(fifo_path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + fifo_path + ": " + std::strerror(errno));
  }
}

ReadHold::ReadHold(const std::string& fifo_path) {
  // Generous: a loaded machine may be slow to schedule the run. Opened
  // without blocking, so that a run that never opens the FIFO cannot hang
  // the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((fd_ = ::open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      throw std::runtime_error("the program never opened " + fifo_path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ReadHold::~ReadHold() { release(); }

void ReadHold::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kestrin::testing
