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

std::optional<std::uint64_t> number(const char* hook) {
  using Hook = long long (*)();
  const auto function = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, hook));
  if (!function) return std::nullopt;
  const long long value = function();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace kestrin::platform::test_hooks
