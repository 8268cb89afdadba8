// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "platform/test_hooks.h"

namespace kestrin::platform::test_hooks {

namespace {

using Hook = long long (*)(const char* hook, int descriptor);

// The preloaded library's function as last looked up, and whether it has
// been since the process began. A child of fork looks again (a test loads
// the library into a child); its handler only forgets, which is safe there.
std::atomic<bool> looked_up{false};
std::atomic<Hook> found{nullptr};

void forget() { looked_up.store(false, std::memory_order_relaxed); }

Hook library_hook() {
  static const bool forgotten_in_children = pthread_atfork(nullptr, nullptr, forget) == 0;
  (void)forgotten_in_children;
  if (!looked_up.load(std::memory_order_acquire)) {
    found.store(reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "kestrin_test_hook")),
                std::memory_order_relaxed);
    looked_up.store(true, std::memory_order_release);
  }
  return found.load(std::memory_order_relaxed);
}

}  // namespace

bool requested(const char* hook) {
  const Hook function = library_hook();
  return function && function(hook, -1) > 0;
}

void edit_output(std::FILE* output) {
  const Hook function = library_hook();
  if (!function) return;
  std::fflush(output);
  function("kestrin_test_edit_output", fileno(output));
}

}  // namespace kestrin::platform::test_hooks
