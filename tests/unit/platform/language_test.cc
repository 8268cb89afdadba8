// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The language of the console texts, chosen from the locale variables in
// gettext's order.
#include "platform/language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrin::platform::language {
namespace {

// Runs two tables of locale variables, one against the choice of language and one against the test
// for UTF-8. A row stands for one environment: value() turns its optional strings into the
// pointers the functions take, null for a variable that is not set, so the process's real
// environment plays no part. Both tables share value() and the short name none, and both test the
// order in which the variables outrank each other.
struct VariablesCase {
  // Becomes the end of the test's name, so gtest needs it to be unique and made of letters, digits
  // and underscores.
  std::string name;
  // No value means the variable is not set, while "" means it is set but empty; the tables hold
  // rows for both because both must be passed over.
  std::optional<std::string> language, lc_all, lc_messages, lang;
  Language chosen;
};

void PrintTo(const VariablesCase& c, std::ostream* out) { *out << c.name; }

const char* value(const std::optional<std::string>& variable) {
  // The pointer belongs to the string in the case, so it must not outlive the case or be taken
  // from a temporary.
  return variable ? variable->c_str() : nullptr;
}

class LanguageTest : public ::testing::TestWithParam<VariablesCase> {};

TEST_P(LanguageTest, ChosenInGettextsOrder) {
  const VariablesCase& c = GetParam();
  EXPECT_EQ(of_locale_variables(value(c.language), value(c.lc_all), value(c.lc_messages),
                                value(c.lang)),
            c.chosen);
}

const auto none = std::nullopt;
constexpr Language ja = Language::japanese;
// Expected for a named language other than Japanese too, such as German or French, while no locale
// at all and the C locale give Japanese.
constexpr Language en = Language::english;

// The first non-empty value of LC_ALL, LC_MESSAGES and LANG is the locale, and it decides whether
// LANGUAGE counts at all. In LanguageIgnoredWhenMessagesC the "C" of LC_MESSAGES outranks LANG's
// "C.UTF-8", so "en" is dropped and Japanese stays. Of a LANGUAGE list only the first non-empty
// entry matters: "de:ja" gives English although Japanese comes second, and "::ja" gives Japanese.
INSTANTIATE_TEST_SUITE_P(
    Variables, LanguageTest,
    ::testing::Values(
        VariablesCase{"NothingSet", none, none, none, none, ja},
        VariablesCase{"AllEmpty", "", "", "", "", ja},
        VariablesCase{"EnglishLang", none, none, none, "en_US.UTF-8", en},
        VariablesCase{"GermanLang", none, none, none, "de_DE.UTF-8", en},
        VariablesCase{"LanguageOnly", none, none, none, "fr", en},
        VariablesCase{"JapaneseLang", none, none, none, "ja_JP.UTF-8", ja},
        VariablesCase{"JapaneseShiftJis", none, none, none, "ja_JP.SJIS", ja},
        VariablesCase{"JapaneseBare", none, none, none, "ja", ja},
        VariablesCase{"C", none, "C", none, none, ja},
        VariablesCase{"CUtf8", none, none, none, "C.UTF-8", ja},
        VariablesCase{"Posix", none, "POSIX", none, none, ja},
        VariablesCase{"ModifierOnly", none, none, none, "en@euro", en},
        VariablesCase{"MessagesOverLang", none, none, "en_US.UTF-8", "ja_JP.UTF-8", en},
        VariablesCase{"AllOverMessages", none, "ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ja},
        VariablesCase{"EmptyAllIsUnset", none, "", "en_GB.UTF-8", "ja_JP.UTF-8", en},
        VariablesCase{"CAllOverEnglishLang", none, "C", none, "en_US.UTF-8", ja},
        VariablesCase{"LanguageOverLocale", "en", none, none, "ja_JP.UTF-8", en},
        VariablesCase{"JapaneseLanguageOverEnglish", "ja:en", "en_US.UTF-8", none, none, ja},
        VariablesCase{"FirstOfTheList", "de:ja", none, none, "ja_JP.UTF-8", en},
        VariablesCase{"EmptyEntriesSkipped", "::ja", none, none, "en_US.UTF-8", ja},
        // gettext ignores LANGUAGE in the C locale.
        VariablesCase{"LanguageIgnoredInC", "en", "C", none, none, ja},
        VariablesCase{"LanguageIgnoredUnset", "en", none, none, none, ja},
        VariablesCase{"LanguageIgnoredInPosix", "en", none, none, "POSIX", ja},
        VariablesCase{"LanguageIgnoredWhenMessagesC", "en", none, "C", "C.UTF-8", ja},
        // glibc reads LANGUAGE in C.UTF-8, which is not C itself.
        VariablesCase{"LanguageReadInCUtf8", "en", none, none, "C.UTF-8", en},
        VariablesCase{"LanguageReadInCUtf8FromAll", "en", "C.utf8", none, none, en},
        VariablesCase{"JapaneseLanguageInCUtf8", "ja", none, none, "C.UTF-8", ja},
        // gettext's alias table, ignoring case, in the locale and in LANGUAGE.
        VariablesCase{"Alias", none, none, none, "japanese", ja},
        VariablesCase{"AliasEuc", none, "japanese.euc", none, none, ja},
        VariablesCase{"AliasShiftJis", none, none, "japanese.sjis", none, ja},
        VariablesCase{"AliasInCapitals", none, none, none, "Japanese", ja},
        VariablesCase{"AliasInLanguage", "japanese", none, none, "en_US.UTF-8", ja},
        VariablesCase{"NoAlias", none, none, none, "japan", en}),
    [](const ::testing::TestParamInfo<VariablesCase>& info) { return info.param.name; });

struct CharacterSetCase {
  std::string name;
  // LC_CTYPE stands where the language test has LC_MESSAGES, and LANGUAGE has no say in the
  // character set.
  std::optional<std::string> lc_all, lc_ctype, lang;
  bool utf8;
};

void PrintTo(const CharacterSetCase& c, std::ostream* out) { *out << c.name; }

class CharacterSetTest : public ::testing::TestWithParam<CharacterSetCase> {};

// What a locale that cannot be loaded is taken to read: what its name says.
TEST_P(CharacterSetTest, ReadFromTheLocaleName) {
  const CharacterSetCase& c = GetParam();
  EXPECT_EQ(names_utf8(value(c.lc_all), value(c.lc_ctype), value(c.lang)), c.utf8);
}

// Only the first non-empty variable is looked at: "ja_JP.SJIS" in LC_CTYPE gives false even with
// UTF-8 in LANG. The spelling "utf8" counts as well, and a modifier such as "@euro" behind the
// character set does not hide it. A name without a character set gives false.
INSTANTIATE_TEST_SUITE_P(
    Names, CharacterSetTest,
    ::testing::Values(CharacterSetCase{"NothingSet", none, none, none, false},
                      CharacterSetCase{"Utf8", none, none, "ja_JP.UTF-8", true},
                      CharacterSetCase{"Utf8WithoutDash", "ja_JP.utf8", none, none, true},
                      CharacterSetCase{"Utf8WithModifier", none, "en_IE.UTF-8@euro", none, true},
                      CharacterSetCase{"CtypeOverLang", none, "ja_JP.SJIS", "ja_JP.UTF-8", false},
                      CharacterSetCase{"AllOverCtype", "C.UTF-8", "ja_JP.SJIS", none, true},
                      CharacterSetCase{"EmptyIsUnset", "", "", "de_DE.UTF-8", true},
                      CharacterSetCase{"NoCharacterSet", none, none, "ja_JP", false},
                      CharacterSetCase{"Euc", none, none, "ja_JP.eucJP", false},
                      CharacterSetCase{"AliasToEuc", none, none, "japanese", false},
                      CharacterSetCase{"Utf16IsNot", none, none, "xx.UTF-16", false}),
    [](const ::testing::TestParamInfo<CharacterSetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrin::platform::language
