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
// first set of LC_ALL, LC_MESSAGES and LANG names the locale, through
// gettext's alias table ("japanese" is ja_JP.eucJP); LANGUAGE, a list
// separated by colons, overrides it unless the locale is C or POSIX itself
// (C.UTF-8 reads it, as glibc does). No locale, any C locale and any
// Japanese name give Japanese; every other language English. By the names
// alone: a locale need not be installed.
Language of_locale_variables(const char* language, const char* lc_all,
                             const char* lc_messages, const char* lang);

// POSIX: whether the locale that LC_ALL, LC_CTYPE and LANG name (the first
// set, through the alias table) names the UTF-8 character set: what a
// locale that cannot be loaded is taken to read.
bool names_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace kestrin::platform::language
