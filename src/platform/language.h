// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The language the user reads the console texts in.
#pragma once

namespace kestrin::platform::language {

// Japanese is the texts' own language; every other language gets English.
enum class Language { japanese, english };

// The user's language: on POSIX from the environment as gettext reads it
// (see of_locale_variables), on Windows the user's UI language.
Language of_user();

// POSIX: gettext's choice from the values of LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG (null for an unset variable; an empty value counts as unset). The
// first set of LC_ALL, LC_MESSAGES and LANG names the locale; LANGUAGE, a
// list separated by colons, overrides it unless the locale is C or POSIX.
// No locale, C, POSIX and any Japanese name give Japanese; every other
// language English.
Language of_locale_variables(const char* language, const char* lc_all,
                             const char* lc_messages, const char* lang);

}  // namespace kestrin::platform::language
