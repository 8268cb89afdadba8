// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/overlapped_writer.h"

#include <cerrno>

namespace kestrin::run {

// The thread enters run() at once, so every member run() uses has to be initialized before
// thread_.
OverlappedWriter::OverlappedWriter(std::FILE* out, std::size_t blocks_in_flight)
    : out_(out), blocks_in_flight_(blocks_in_flight), thread_([this] { run(); }) {}

// Queued blocks are worked off before the thread is told to stop.
OverlappedWriter::~OverlappedWriter() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return in_flight_ == 0; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Blocks while the limit is reached. Only the pointer is queued, so the text must stay unchanged
// until its block is done.
bool OverlappedWriter::write(const char* text, std::size_t size) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return in_flight_ < blocks_in_flight_ || failed_; });
    if (failed_) return false;
    queued_.push_back({text, size});
    ++in_flight_;
  }
  changed_.notify_all();
  return true;
}

bool OverlappedWriter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return in_flight_ == 0; });
  return !failed_;
}

platform::system_error::Code OverlappedWriter::error() {
  std::unique_lock lock(mutex_);
  return error_;
}

void OverlappedWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
    // Woken with nothing queued means stopping_ is set.
    if (queued_.empty()) return;
    const Block block = queued_.front();
    queued_.pop_front();
    // After a failure the rest is dropped, not written behind the gap.
    bool written = false;
    if (!failed_) {
      // Unlocked during the write, so that write() can queue more meanwhile.
      lock.unlock();
      written = std::fwrite(block.text, 1, block.size, out_) == block.size;
      // Taken before locking, which could alter the system's last error.
      const platform::system_error::Code error = platform::system_error::last();
      lock.lock();
      if (!written) error_ = error;
    }
    if (!written) failed_ = true;
    // Lowered only after the write, so zero means nothing is still being written.
    --in_flight_;
    changed_.notify_all();
  }
}

}  // namespace kestrin::run
