// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "platform/threads.h"

#include <pthread.h>

#include <cstddef>

namespace kestrin::platform::threads {

void use_small_stacks() {
#if defined(__GLIBC__)
  // Room for the deepest call chain of a helper thread many times over.
  constexpr std::size_t stack_bytes = std::size_t{1} << 20;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, stack_bytes) == 0) {
    // Where it is refused, threads keep the default stack: only the
    // address space they reserve is larger.
    (void)pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
#endif
}

}  // namespace kestrin::platform::threads
