// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// POSIX: the language from the environment, as gettext reads it.
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "platform/language.h"

namespace kestrin::platform::language {

namespace {

bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

// The language of a locale name: what stands before its territory, code set
// or modifier ("ja" of "ja_JP.UTF-8", "C" of "C.UTF-8").
std::string_view language_part(std::string_view locale_name) {
  return locale_name.substr(0, locale_name.find_first_of("_.@"));
}

bool is_c_locale(std::string_view locale_name) {
  const std::string_view language = language_part(locale_name);
  return language == "C" || language == "POSIX";
}

Language of_locale_name(std::string_view locale_name) {
  if (is_c_locale(locale_name) || language_part(locale_name) == "ja") return Language::japanese;
  return Language::english;
}

}  // namespace

Language of_locale_variables(const char* language, const char* lc_all,
                             const char* lc_messages, const char* lang) {
  const char* locale = is_set(lc_all)        ? lc_all
                       : is_set(lc_messages) ? lc_messages
                       : is_set(lang)        ? lang
                                             : nullptr;
  if (locale == nullptr || is_c_locale(locale)) return Language::japanese;
  // The first language that LANGUAGE names decides: English stands in for
  // every one but Japanese.
  std::string_view languages = is_set(language) ? language : "";
  while (!languages.empty()) {
    const std::size_t end = languages.find(':');
    const std::string_view first = languages.substr(0, end);
    if (!first.empty()) return of_locale_name(first);
    languages = end == std::string_view::npos ? "" : languages.substr(end + 1);
  }
  return of_locale_name(locale);
}

Language of_user() {
  return of_locale_variables(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                             std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace kestrin::platform::language
