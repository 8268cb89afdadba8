// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Writes blocks of output text on a second thread, so that writing overlaps
// with reading and encoding the blocks that follow: the conversion then
// costs little more than the writing itself. Blocks are written in the order
// they are handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/system_error.h"

namespace kestrin::run {

class OverlappedWriter {
 public:
  // At most `blocks_in_flight` blocks are queued or being written at once: a
  // caller that fills blocks_in_flight + 1 buffers in turn may refill each
  // one as soon as write() returns for the next.
  OverlappedWriter(std::FILE* out, std::size_t blocks_in_flight);
  // Waits for the writes still to do; nothing handed over is lost.
  ~OverlappedWriter();
  OverlappedWriter(const OverlappedWriter&) = delete;
  OverlappedWriter& operator=(const OverlappedWriter&) = delete;

  // Hands `size` bytes at `text` to the writer, waiting while the limit of
  // blocks in flight is reached. Returns false when an earlier write failed;
  // nothing more is written then.
  bool write(const char* text, std::size_t size);

  // Waits until everything handed over is written; returns whether every
  // write succeeded.
  bool finish();

  // Why the first failed write failed, as the system said on the writer's
  // thread.
  platform::system_error::Code error();

 private:
  struct Block {
    const char* text;
    std::size_t size;
  };

  void run();

  std::FILE* const out_;
  const std::size_t blocks_in_flight_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> queued_;
  std::size_t in_flight_ = 0;  // queued, plus the one being written
  bool failed_ = false;
  platform::system_error::Code error_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrin::run
