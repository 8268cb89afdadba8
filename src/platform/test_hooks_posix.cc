// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <dlfcn.h>

#include "platform/test_hooks.h"

namespace kestrin::platform::test_hooks {

namespace {

using Hook = long long (*)(const char* hook, int descriptor);

// The preloaded library's function, or null: looked up at the first use.
Hook library_hook() {
  static const Hook hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "kestrin_test_hook"));
  return hook;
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
