// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// POSIX: the language from the environment, as gettext reads it.
#include <strings.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "platform/language.h"

namespace kestrin::platform::language {

namespace {

bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The entries of gettext's alias table (locale.alias) that name a Japanese
// locale; every other alias names a language that gets English, as its own
// name does. gettext compares them ignoring case.
struct Alias {
  std::string_view name;
  std::string_view locale;
};
constexpr std::array<Alias, 3> japanese_aliases = {{
    {"japanese", "ja_JP.eucJP"},
    {"japanese.euc", "ja_JP.eucJP"},
    {"japanese.sjis", "ja_JP.SJIS"},
}};

std::string_view expand_alias(std::string_view name) {
  for (const Alias& alias : japanese_aliases) {
    if (same_ignoring_case(name, alias.name)) return alias.locale;
  }
  return name;
}

// The language of a locale name: what stands before its territory, code set
// or modifier ("ja" of "ja_JP.UTF-8", "C" of "C.UTF-8").
std::string_view language_part(std::string_view locale_name) {
  return locale_name.substr(0, locale_name.find_first_of("_.@"));
}

// The C locale in any form ("C", "POSIX", "C.UTF-8"): the texts' own language.
bool is_c_locale(std::string_view locale_name) {
  const std::string_view language = language_part(locale_name);
  return language == "C" || language == "POSIX";
}

Language of_locale_name(std::string_view locale_name) {
  if (is_c_locale(locale_name) || language_part(locale_name) == "ja") return Language::japanese;
  return Language::english;
}

const char* first_set(const char* a, const char* b, const char* c) {
  return is_set(a) ? a : is_set(b) ? b : is_set(c) ? c : nullptr;
}

}  // namespace

Language of_locale_variables(const char* language, const char* lc_all,
                             const char* lc_messages, const char* lang) {
  const char* const named = first_set(lc_all, lc_messages, lang);
  if (named == nullptr) return Language::japanese;
  const std::string_view locale = expand_alias(named);
  // glibc ignores LANGUAGE in the plain C locale alone; C.UTF-8 reads it.
  if (locale == "C" || locale == "POSIX") return Language::japanese;
  // The first language that LANGUAGE names decides: English stands in for
  // every one but Japanese.
  std::string_view languages = is_set(language) ? language : "";
  while (!languages.empty()) {
    const std::size_t end = languages.find(':');
    const std::string_view first = languages.substr(0, end);
    if (!first.empty()) return of_locale_name(expand_alias(first));
    languages = end == std::string_view::npos ? "" : languages.substr(end + 1);
  }
  return of_locale_name(locale);
}

bool names_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* const named = first_set(lc_all, lc_ctype, lang);
  if (named == nullptr) return false;
  std::string_view codeset = expand_alias(named);
  const std::size_t dot = codeset.find('.');
  if (dot == std::string_view::npos) return false;
  codeset = codeset.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return same_ignoring_case(codeset, "UTF-8") || same_ignoring_case(codeset, "utf8");
}

Language of_user() {
  return of_locale_variables(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                             std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace kestrin::platform::language
