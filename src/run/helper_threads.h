// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Work shared between the calling thread and helper threads.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrin::run {

// What becomes of the shares whose helper thread could not be started.
enum class Unstarted {
  left_to_others,  // the work takes them up by itself (a shared queue)
  run_here,        // the calling thread runs them, behind its own
};

// Calls `work(i)` on helper threads for i = 1 .. threads - 1 and `work(0)` on
// the calling thread, and returns once all have returned. Helpers that cannot
// be started (from the first that fails on) are not run, or with
// Unstarted::run_here run on the calling thread after `work(0)`.
template <typename Work>
void run_with_helpers(unsigned threads, const Work& work,
                      Unstarted unstarted = Unstarted::left_to_others) {
  std::vector<std::thread> helpers;
  try {
    if (threads > 1) helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&work, i] { work(i); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work(0u);
  if (unstarted == Unstarted::run_here) {
    for (unsigned i = static_cast<unsigned>(helpers.size()) + 1; i < threads; ++i) work(i);
  }
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace kestrin::run
