// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <dlfcn.h>

#include "platform/test_hooks.h"

namespace kestrin::platform::test_hooks {

bool requested(const char* hook) {
  using Hook = bool (*)();
  const auto function = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, hook));
  return function && function();
}

}  // namespace kestrin::platform::test_hooks
