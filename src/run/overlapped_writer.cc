#include "run/overlapped_writer.h"

namespace kestrin {

OverlappedWriter::OverlappedWriter(std::FILE* out)
    : out_(out), thread_([this] { run(); }) {}

OverlappedWriter::~OverlappedWriter() {
  {
    std::unique_lock lock(mutex_);
    wait_until_idle(lock);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OverlappedWriter::wait_until_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return pending_ == nullptr && !busy_; });
}

bool OverlappedWriter::write(const char* text, std::size_t size) {
  {
    std::unique_lock lock(mutex_);
    wait_until_idle(lock);
    if (failed_) return false;
    pending_ = text;
    pending_size_ = size;
  }
  changed_.notify_all();
  return true;
}

bool OverlappedWriter::finish() {
  std::unique_lock lock(mutex_);
  wait_until_idle(lock);
  return !failed_;
}

void OverlappedWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
    if (pending_ == nullptr) return;
    const char* text = pending_;
    const std::size_t size = pending_size_;
    pending_ = nullptr;
    busy_ = true;
    lock.unlock();
    const bool written = std::fwrite(text, 1, size, out_) == size;
    lock.lock();
    busy_ = false;
    if (!written) failed_ = true;
    changed_.notify_all();
  }
}

}  // namespace kestrin
