// Writes blocks of output text on a second thread, so that writing one block
// overlaps with reading and encoding the next: the conversion then costs
// little more than the writing itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kestrin {

class OverlappedWriter {
 public:
  explicit OverlappedWriter(std::FILE* out);
  // Waits for the write in progress; nothing handed over is lost.
  ~OverlappedWriter();
  OverlappedWriter(const OverlappedWriter&) = delete;
  OverlappedWriter& operator=(const OverlappedWriter&) = delete;

  // Hands `size` bytes at `text` to the writer, once the block handed over
  // before has been written completely: the caller may then reuse that
  // earlier block's memory, but not `text` until the next call returns.
  // Returns false when an earlier write failed; nothing more is written then.
  bool write(const char* text, std::size_t size);

  // Waits until everything handed over is written; returns whether every
  // write succeeded.
  bool finish();

 private:
  void run();
  void wait_until_idle(std::unique_lock<std::mutex>& lock);

  std::FILE* out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* pending_ = nullptr;
  std::size_t pending_size_ = 0;
  bool busy_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrin
