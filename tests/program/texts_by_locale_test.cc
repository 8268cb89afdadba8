// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// What a person reads and what a script captures. On a terminal whose
// user's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) is set and not
// Japanese the texts are English; otherwise, on a terminal whose locale's
// character set is UTF-8, they arrive as UTF-8; on every other terminal, and
// in every file, pipe and device, whatever the language, as the code page 932
// bytes. Nothing else depends on the locale. On Windows (under wine) a
// console gets the texts as characters, in English where the user's UI
// language is not Japanese, and names that no code page holds still open.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>

#include "support/console_texts.h"
#include "support/locales.h"
#include "support/program.h"
#include "support/terminal.h"

namespace kestrin::testing {
namespace {

const std::string old_content = "old content\n";
using console_text::complete;
using console_text::declined;
using console_text::question;
const std::string english_question = "\aA file of that name exists. Overwrite it? [Y/N]\n";
const std::string english_complete = "Conversion complete.\n";
const std::map<std::string, std::string> abc = {{"in.bin", "abc"}};
// "abc" at 10 as OUT.MOT.
const std::string abc_records_at_10 =
    "S00E00004F555420202020204D4F5469\nS1060010616263C3\nS9030010EC\n";
const std::map<std::string, std::string> abc_and_old = {{"in.bin", "abc"},
                                                        {"OUT.MOT", old_content}};

// The texts on a terminal: English, or the Japanese in one of two forms.
enum class Form { english, utf8, cp932 };

struct LocaleCase {
  std::string name;
  std::vector<std::string> environment;
  std::string made_locale;  // LOCPATH names it, made for the tests; "" none
  Form form;
  // For LC_CTYPE, as the program's C library reports it; "" when the locale
  // does not load.
  std::string character_set;
};

std::vector<std::string> environment_of(const LocaleCase& locale) {
  std::vector<std::string> environment = locale.environment;
  if (!locale.made_locale.empty()) {
    for (const std::string& entry : made_locale_environment(locale.made_locale)) {
      environment.push_back(entry);
    }
  }
  return environment;
}

// A child under the case's locale alone, whatever the runner's is.
ChildOptions in_locale(const LocaleCase& locale) {
  ChildOptions options;
  options.environment = environment_of(locale);
  options.drop_inherited_locale = true;
  return options;
}

const std::string ascii = "ANSI_X3.4-1968";

const std::vector<LocaleCase> locales = {
    {"Utf8", {"LC_ALL=C.UTF-8"}, "", Form::utf8, "UTF-8"},
    {"Utf8FromLang", {"LANG=C.UTF-8"}, "", Form::utf8, "UTF-8"},
    {"Utf8FromCtype", {"LANG=C", "LC_CTYPE=C.UTF-8"}, "", Form::utf8, "UTF-8"},
    {"C", {"LC_ALL=C"}, "", Form::cp932, ascii},
    {"Posix", {"LC_ALL=POSIX"}, "", Form::cp932, ascii},
    {"NoLocaleSet", {}, "", Form::cp932, ascii},
    {"CAllOverUtf8Lang", {"LANG=C.UTF-8", "LC_ALL=C"}, "", Form::cp932, ascii},
    // A locale that is not installed is the C locale to the C library: its
    // name says what the terminal reads.
    {"Utf8NotInstalled", {"LC_ALL=ja_XX.UTF-8"}, "", Form::utf8, ""},
    {"JapaneseUtf8NotInstalled", {"LANG=ja_JP.UTF-8"}, "", Form::utf8, ""},
    // gettext's alias table: Japanese in EUC-JP, not installed.
    {"JapaneseAlias", {"LANG=japanese"}, "", Form::cp932, ""},
    {"ShiftJis", {"LC_ALL=ja_JP.SJIS"}, "ja_JP.SJIS", Form::cp932, "SHIFT_JIS"},
    {"JapaneseUtf8", {"LANG=ja_JP.UTF-8"}, "ja_JP.UTF-8", Form::utf8, "UTF-8"},
    {"EnglishUtf8", {"LANG=en_US.UTF-8"}, "en_US.UTF-8", Form::english, "UTF-8"},
    {"GermanUtf8", {"LANG=de_DE.UTF-8"}, "de_DE.UTF-8", Form::english, "UTF-8"},
    // English is ASCII: a terminal of any character set shows it, and the
    // language needs no installed locale.
    {"EnglishLatin1", {"LC_ALL=en_US.ISO-8859-1"}, "en_US.ISO-8859-1", Form::english,
     "ISO-8859-1"},
    {"EnglishNotInstalled", {"LC_ALL=en_XX.UTF-8"}, "", Form::english, ""},
    {"LanguageOverJapanese", {"LANG=ja_JP.UTF-8", "LANGUAGE=en"}, "ja_JP.UTF-8", Form::english,
     "UTF-8"},
    // gettext reads no LANGUAGE in the C locale, but does in C.UTF-8.
    {"LanguageIgnoredInC", {"LC_ALL=C", "LANGUAGE=en"}, "", Form::cp932, ascii},
    {"LanguageReadInCUtf8", {"LANG=C.UTF-8", "LANGUAGE=en"}, "", Form::english, "UTF-8"},
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class LocaleTest : public ::testing::TestWithParam<LocaleCase> {};

// The control for the tables below: each case's locale reaches the program,
// and the program's C library loads it, so that a row whose texts come out
// as in the C locale still stands for the character set it names.
TEST_P(LocaleTest, ProgramLoadsItsCharacterSet) {
  const LocaleCase& locale = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  ChildOptions options = in_locale(locale);
  options.environment = with_preloaded_library(options.environment);
  options.environment.push_back("KESTRIN_TEST_REPORT_LOCALE=locale.txt");
  const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT"}, options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(scratch / "locale.txt"), locale.character_set);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest, ::testing::ValuesIn(locales),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) {
                           return info.param.name;
                         });

struct TextCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> arguments;
  std::string answer;   // typed once the question waits for its key
  std::string shown;    // readable UTF-8
  std::string english;  // shown where the user reads another language
  int status;
  std::optional<std::string> output;  // OUT.MOT afterwards; nothing: absent
  std::string detail = "";  // the line on standard error, shown after the text
};

const std::vector<TextCase> texts = {
    {"Usage", {}, {}, "", usage_marker, usage_marker, 1, {},
     "kestrin: no arguments; an input and an output file name are needed\n"},
    {"Help", {}, {"--help"}, "", usage_marker + long_options_utf8(),
     usage_marker + long_options_english(), 0, {}},
    {"StartLineAndMessage", abc, {"in.bin", "OUT.MOT", "/ROM=10000"}, "",
     "Start=00010000\n指定アドレスが大きすぎます、別のＳフォーマットを指定して下さい。\n",
     "Start=00010000\nStart address too large; choose another S format.\n", 1, {},
     "kestrin: in.bin: address 00010000 does not fit S1 records; use /S2 or /S3\n"},
    {"DataFileNotFound", {}, {"in.bin", "OUT.MOT"}, "",
     "データーファイルが見つかりません。\n", "Data file not found.\n", 1, {},
     "kestrin: in.bin: " + system_reason(ENOENT, "File not found.") + "\n"},
    {"CannotCreate", abc, {"in.bin", "no/OUT.MOT"}, "", "出力ファイルが作成出来ません。\n",
     "Cannot create the output file.\n", 1, {},
     "kestrin: no/OUT.MOT: " + system_reason(ENOENT, "Path not found.") + "\n"},
    {"CannotWrite", abc, {"in.bin", "/dev/full", "/O"}, "",
     "出力ファイルに書き込めません。\n", "Cannot write the output file.\n", 1, {},
     "kestrin: /dev/full: No space left on device\n"},
    {"CannotRead", {}, {"/proc/self/mem", "OUT.MOT"}, "",
     "データーファイルが読み込めません。\n", "Cannot read the data file.\n", 1, {},
     "kestrin: /proc/self/mem: Input/output error\n"},
    {"Complete", abc, {"in.bin", "OUT.MOT"}, "", complete, english_complete, 0, abc_records},
    // The same keys in every language.
    {"QuestionYes", abc_and_old, {"in.bin", "OUT.MOT"}, "y", question + complete,
     english_question + english_complete, 0, abc_records},
    {"QuestionNo", abc_and_old, {"in.bin", "OUT.MOT"}, "N", question + declined,
     english_question + "Stopped.\n", 1, old_content,
     "kestrin: OUT.MOT: exists; not replaced, as the answer was \"N\", not Y or y\n"},
    // --quiet: nothing but failures and what standard error says.
    {"QuietComplete", abc, {"in.bin", "OUT.MOT", "/ROM=10", "--quiet"}, "", "", "", 0,
     abc_records_at_10},
    {"QuietWarning", abc, {"in.bin", "OUT.MOT", "/L100", "--quiet"}, "", "", "", 0,
     abc_records,
     "kestrin: warning: /L100: record length \"100\" is outside 8..64, 64 is used\n"},
    {"QuietFailure", {}, {"in.bin", "OUT.MOT", "/ROM=10", "--quiet"}, "",
     "データーファイルが見つかりません。\n", "Data file not found.\n", 1, {},
     "kestrin: in.bin: " + system_reason(ENOENT, "File not found.") + "\n"},
};

// What the terminal shows of a case's texts in a form.
std::string shown_in(Form form, const TextCase& c) {
  switch (form) {
    case Form::english: return with_usage(c.english, true);
    case Form::utf8: return with_usage(c.shown);
    case Form::cp932: return cp932(with_usage(c.shown));
  }
  return "";
}

std::string question_in(Form form) {
  switch (form) {
    case Form::english: return english_question;
    case Form::utf8: return question;
    case Form::cp932: return cp932(question);
  }
  return "";
}

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// The case run on a terminal of the locale: its texts shown in `form`, the
// question answered where it has one, the same file under every locale.
void expect_shown_in(Form form, const LocaleCase& locale, const TextCase& c) {
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  const Command command = kestrin_command(c.arguments);
  TerminalSession terminal(command.program, command.arguments, scratch.path(),
                           {environment_of(locale)});
  if (!c.answer.empty()) {
    ASSERT_TRUE(terminal.wait_for_text(on_terminal(question_in(form)))) << terminal.shown();
    ASSERT_TRUE(terminal.wait_for_modes(waiting_for_key));
    terminal.type(c.answer);
  }
  const TerminalSession::Ending ending = terminal.wait_for_end();
  EXPECT_EQ(terminal.shown(), on_terminal(shown_in(form, c) + c.detail));
  EXPECT_EQ(ending.exit_status, c.status);
  if (c.output) {
    EXPECT_EQ(read_file(scratch / "OUT.MOT"), *c.output);
  } else {
    EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
  }
}

class TerminalTextTest
    : public ::testing::TestWithParam<std::tuple<LocaleCase, TextCase>> {};

TEST_P(TerminalTextTest, FormFollowsTheLocale) {
  const auto& [locale, c] = GetParam();
  expect_shown_in(locale.form, locale, c);
}

// "Locale_Case" for a pair of cases.
template <typename Case>
std::string locale_and_case_name(
    const ::testing::TestParamInfo<std::tuple<LocaleCase, Case>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalTextTest,
                         ::testing::Combine(::testing::ValuesIn(locales),
                                            ::testing::ValuesIn(texts)),
                         locale_and_case_name<TextCase>);

// --lang: the texts in the language it names on every terminal, whatever
// the locale; Japanese in the form the terminal's character set shows.
enum class Language { en, ja };

std::string option_for(Language language) {
  return language == Language::en ? "--lang=en" : "--lang=ja";
}

std::string language_name(Language language) { return language == Language::en ? "En" : "Ja"; }

void PrintTo(Language language, std::ostream* out) { *out << language_name(language); }

using LanguageTextCase = std::tuple<LocaleCase, Language, TextCase>;

// The case with the language option among its arguments.
TextCase with_option(TextCase c, Language language) {
  c.arguments.push_back(option_for(language));
  return c;
}

// The texts --lang selects, for cases of the named ones that have an output
// or a question (a command line without names would change its detail).
const std::vector<std::string> language_case_names = {
    "Help",        "StartLineAndMessage", "DataFileNotFound", "Complete",
    "QuestionYes", "QuestionNo",          "QuietComplete",    "QuietFailure"};

class TerminalLanguageTest
    : public ::testing::TestWithParam<LanguageTextCase> {};

// Whether the locale's character set is UTF-8: the loaded one's, or, for a
// locale that is not installed, the one its name says.
bool terminal_reads_utf8(const LocaleCase& locale) {
  if (!locale.character_set.empty()) return locale.character_set == "UTF-8";
  for (const std::string& setting : locale.environment) {
    if (setting.find(".UTF-8") != std::string::npos) return true;
  }
  return false;
}

TEST_P(TerminalLanguageTest, OptionChoosesTheLanguage) {
  const auto& [locale, language, plain] = GetParam();
  const TextCase c = with_option(plain, language);
  const Form form = language == Language::en ? Form::english
                    : terminal_reads_utf8(locale)  ? Form::utf8
                                                   : Form::cp932;
  expect_shown_in(form, locale, c);
}

template <typename Tuple>
std::string locale_language_and_case_name(const ::testing::TestParamInfo<Tuple>& info) {
  return std::get<0>(info.param).name + "_" + language_name(std::get<1>(info.param)) + "_" +
         std::get<2>(info.param).name;
}

std::vector<TextCase> texts_named(const std::vector<std::string>& names);

INSTANTIATE_TEST_SUITE_P(
    Locales, TerminalLanguageTest,
    ::testing::Combine(::testing::ValuesIn(locales), ::testing::Values(Language::en, Language::ja),
                       ::testing::ValuesIn(texts_named(language_case_names))),
    locale_language_and_case_name<LanguageTextCase>);

// Where captured texts go: a pipe, or a file that standard output is
// redirected to.
enum class Capture { pipe, file };

void PrintTo(Capture capture, std::ostream* out) {
  *out << (capture == Capture::pipe ? "Pipe" : "File");
}

// Pipes and files: without --lang the code page 932 bytes under every
// locale; --lang=en the English, --lang=ja the code page 932 bytes again.
// The answer, where a case has one, comes through standard input.
using CapturedTextCase = std::tuple<LocaleCase, std::optional<Language>, Capture, TextCase>;

class CapturedLanguageTest : public ::testing::TestWithParam<CapturedTextCase> {};

TEST_P(CapturedLanguageTest, SameLanguageInPipesAndFiles) {
  const auto& [locale, language, capture, plain] = GetParam();
  const TextCase c = language ? with_option(plain, *language) : plain;
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  ChildOptions options = in_locale(locale);
  if (!c.answer.empty()) options.stdin_bytes = c.answer;
  ChildResult result;
  if (capture == Capture::pipe) {
    result = run_kestrin(scratch, c.arguments, options);
  } else {
    options.working_directory = scratch.path();
    const std::string line = shell_command(kestrin_command(c.arguments)) + " > texts.txt";
    result = run_program("/bin/sh", {"-c", line}, options);
    EXPECT_EQ(result.out, "");
    result.out = read_file(scratch / "texts.txt");
  }
  const bool english = language == Language::en;
  EXPECT_EQ(result.out, english ? with_usage(c.english, true) : cp932(with_usage(c.shown)));
  EXPECT_EQ(result.err, c.detail);
  EXPECT_EQ(result.exit_status, c.status);
  if (c.output) {
    EXPECT_EQ(read_file(scratch / "OUT.MOT"), *c.output);
  } else {
    EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
  }
}

std::string captured_text_name(const ::testing::TestParamInfo<CapturedTextCase>& info) {
  const auto& [locale, language, capture, c] = info.param;
  return locale.name + "_" + (language ? language_name(*language) : "Users") + "_" +
         (capture == Capture::pipe ? "Pipe" : "File") + "_" + c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CapturedLanguageTest,
    ::testing::Combine(::testing::ValuesIn(locales),
                       ::testing::Values(std::optional<Language>{}, Language::en, Language::ja),
                       ::testing::Values(Capture::pipe, Capture::file),
                       ::testing::ValuesIn(texts_named(language_case_names))),
    captured_text_name);

// Files, pipes and devices capture the code page 932 bytes under every
// locale, English ones included, and the same arguments give the same file
// and exit status.
struct CapturedCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> arguments;
  std::optional<std::string> stdin_bytes;
  std::string console;  // readable UTF-8
  int status;
  std::string output_name;
  std::optional<std::string> output;  // nothing: absent
};

void PrintTo(const CapturedCase& c, std::ostream* out) { *out << c.name; }

const std::vector<CapturedCase> captured = {
    {"Usage", {}, {}, {}, usage_marker, 1, "OUT.MOT", {}},
    {"MissingInput", {}, {"in.bin", "OUT.MOT"}, {}, "データーファイルが見つかりません。\n", 1,
     "OUT.MOT", {}},
    // ASCII rules for white space and for the case of "rom=" and the letters.
    {"OptionsInAnyCase", abc, {"/rom= 0x1A2b", "in.bin", "OUT.MOT", "/s3", "/l8"}, {},
     "Start=00001A2B\n" + complete, 0, "OUT.MOT",
     "S00E00004F555420202020204D4F5469\nS30800001A2B6162638C\nS70500001A2BB5\n"},
    // Names are bytes as typed: code page 932 and UTF-8 alike.
    {"Cp932Name", abc, {"in.bin", "\x83\x65\x83\x58\x83\x67.MOT"}, {}, complete, 0,
     "\x83\x65\x83\x58\x83\x67.MOT",
     "S00E000083658358836720204D4F5414\nS1060000616263D3\nS9030000FC\n"},
    {"Utf8Name", abc, {"in.bin", "テスト.MOT"}, {}, complete, 0, "テスト.MOT",
     "S00E0000E38386E382B9E3834D2020F4\nS1060000616263D3\nS9030000FC\n"},
    {"RedirectedAnswer", abc_and_old, {"in.bin", "OUT.MOT"}, std::string("y"),
     question + complete, 0, "OUT.MOT", abc_records},
};

class CapturedOutputTest
    : public ::testing::TestWithParam<std::tuple<LocaleCase, CapturedCase>> {};

TEST_P(CapturedOutputTest, SameBytesFileAndStatusUnderEveryLocale) {
  const auto& [locale, c] = GetParam();
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  ChildOptions options = in_locale(locale);
  options.stdin_bytes = c.stdin_bytes;
  const ChildResult result = run_kestrin(scratch, c.arguments, options);
  EXPECT_EQ(result.out, console_bytes(cp932(with_usage(c.console))));
  EXPECT_EQ(result.exit_status, c.status);
  if (c.output) {
    EXPECT_EQ(read_file(scratch / c.output_name), *c.output);
  } else {
    EXPECT_FALSE(file_exists(scratch / c.output_name));
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, CapturedOutputTest,
                         ::testing::Combine(::testing::ValuesIn(locales),
                                            ::testing::ValuesIn(captured)),
                         locale_and_case_name<CapturedCase>);

// The program on a console under a UTF-8 locale, as a person runs it: the
// Windows build under wine when KESTRIN_TEST_WINDOWS_EXE names it (wine gives
// a console program a console on the terminal, and takes the user's UI
// language from LC_ALL), otherwise the program built here.
std::unique_ptr<TerminalSession> on_console(const ScratchDirectory& scratch,
                                            const std::vector<std::string>& arguments,
                                            const LocaleCase& locale) {
  const Command command = kestrin_command(arguments);
  std::vector<std::string> environment = environment_of(locale);
  if (windows_program()) environment.push_back("WINEDEBUG=-all");
  return std::make_unique<TerminalSession>(command.program, command.arguments,
                                           scratch.path(), TerminalOptions{environment});
}

const std::vector<LocaleCase> console_locales = {
    {"Japanese", {"LC_ALL=ja_JP.UTF-8"}, "ja_JP.UTF-8", Form::utf8, "UTF-8"},
    {"English", {"LC_ALL=en_US.UTF-8"}, "en_US.UTF-8", Form::english, "UTF-8"},
};

std::vector<TextCase> texts_named(const std::vector<std::string>& names) {
  std::vector<TextCase> picked;
  for (const std::string& name : names) {
    for (const TextCase& c : texts) {
      if (c.name == name) picked.push_back(c);
    }
  }
  return picked;
}

// Keys reach the program one by one and unechoed. (wine's console keeps the
// terminal's signal keys: it turns them into console events itself.)
bool reads_single_keys(const termios& modes) {
  return (modes.c_lflag & (ICANON | ECHO)) == 0;
}

// The bytes that reach the terminal for a text. The program built here
// writes them as they are. wine's console draws the Windows build's texts
// itself: it does not pass the bell on to the terminal, and the CR LF that
// ends each line comes through, to which the terminal adds its own CR.
std::string on_console_terminal(const std::string& utf8) {
  if (!windows_program()) return on_terminal(utf8);
  std::string without_bell;
  for (const char c : utf8) {
    if (c != '\a') without_bell += c;
  }
  return on_terminal(console_bytes(without_bell));
}

// What the terminal showed, without the cursor hiding and showing with which
// wine's console wraps each write.
std::string without_cursor_toggles(std::string shown) {
  for (const std::string toggle : {"\x1b[?25l", "\x1b[?25h"}) {
    for (std::size_t at; (at = shown.find(toggle)) != std::string::npos;) {
      shown.erase(at, toggle.size());
    }
  }
  return shown;
}

class ConsoleTest : public ::testing::TestWithParam<std::tuple<LocaleCase, TextCase>> {};

// The line on standard error. Under a Japanese UI language wine words the
// system's reasons in Japanese, as Windows does (FormatMessageW).
std::string console_detail(const LocaleCase& locale, const TextCase& c) {
  const std::map<std::string, std::string> japanese_windows_details = {
      {"DataFileNotFound", "kestrin: in.bin: ファイルが見つかりません。\n"},
      {"QuietFailure", "kestrin: in.bin: ファイルが見つかりません。\n"}};
  const auto found = japanese_windows_details.find(c.name);
  if (windows_program() && locale.form != Form::english && found != japanese_windows_details.end()) {
    return found->second;
  }
  return c.detail;
}

// The texts arrive byte for byte, in the user's language, and the key typed
// once the question shows answers it.
TEST_P(ConsoleTest, TextsAreReadable) {
  const auto& [locale, c] = GetParam();
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  const std::unique_ptr<TerminalSession> console = on_console(scratch, c.arguments, locale);
  if (!c.answer.empty()) {
    const std::string shown_question = on_console_terminal(question_in(locale.form));
    ASSERT_TRUE(console->wait_for_shown([&](const std::string& shown) {
      return without_cursor_toggles(shown).find(shown_question) != std::string::npos;
    })) << console->shown();
    ASSERT_TRUE(console->wait_for_modes(reads_single_keys));
    console->type(c.answer);
  }
  const TerminalSession::Ending ending = console->wait_for_end();
  EXPECT_EQ(without_cursor_toggles(console->shown()),
            on_console_terminal(shown_in(locale.form, c) + console_detail(locale, c)));
  EXPECT_EQ(ending.exit_status, c.status);
  if (c.output) {
    EXPECT_EQ(read_file(scratch / "OUT.MOT"), *c.output);
  } else {
    EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
  }
}

INSTANTIATE_TEST_SUITE_P(Utf8, ConsoleTest,
                         ::testing::Combine(::testing::ValuesIn(console_locales),
                                            ::testing::ValuesIn(texts_named(
                                                {"Usage", "StartLineAndMessage",
                                                 "DataFileNotFound", "Complete", "QuestionYes",
                                                 "QuestionNo", "QuietComplete",
                                                 "QuietFailure"}))),
                         locale_and_case_name<TextCase>);

// --lang on a console: English, or the Japanese as characters, whatever the
// user's language.
class ConsoleLanguageTest
    : public ::testing::TestWithParam<LanguageTextCase> {};

TEST_P(ConsoleLanguageTest, OptionChoosesTheLanguage) {
  const auto& [locale, language, plain] = GetParam();
  const TextCase c = with_option(plain, language);
  const Form form = language == Language::en ? Form::english : Form::utf8;
  ScratchDirectory scratch;
  for (const auto& [name, bytes] : c.files) write_file(scratch / name, bytes);
  const std::unique_ptr<TerminalSession> console = on_console(scratch, c.arguments, locale);
  if (!c.answer.empty()) {
    const std::string shown_question = on_console_terminal(question_in(form));
    ASSERT_TRUE(console->wait_for_shown([&](const std::string& shown) {
      return without_cursor_toggles(shown).find(shown_question) != std::string::npos;
    })) << console->shown();
    ASSERT_TRUE(console->wait_for_modes(reads_single_keys));
    console->type(c.answer);
  }
  const TerminalSession::Ending ending = console->wait_for_end();
  // The system's reasons come in the user's language, whatever --lang says.
  EXPECT_EQ(without_cursor_toggles(console->shown()),
            on_console_terminal(shown_in(form, c) + console_detail(locale, c)));
  EXPECT_EQ(ending.exit_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Lang, ConsoleLanguageTest,
    ::testing::Combine(::testing::ValuesIn(console_locales),
                       ::testing::Values(Language::en, Language::ja),
                       ::testing::ValuesIn(texts_named({"StartLineAndMessage",
                                                        "DataFileNotFound", "Complete",
                                                        "QuestionNo", "QuietComplete"}))),
    locale_language_and_case_name<LanguageTextCase>);

// Names reach the S0 field as bytes: on POSIX exactly as typed (here UTF-8),
// on Windows as the code page 932 bytes that a Japanese Windows passes, "?"
// for each UTF-16 unit without any form. The files are opened by their real
// names on both.
struct NameCase {
  std::string name;
  std::string input_name;
  std::string output_name;
  std::string posix_header;
  std::string windows_header;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NameTest : public ::testing::TestWithParam<NameCase> {};

// wine maps file names between UTF-16 and the UTF-8 of the locale.
ChildOptions in_utf8_locale() {
  ChildOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};
  return options;
}

TEST_P(NameTest, ConvertsUnderItsName) {
  const NameCase& c = GetParam();
  ScratchDirectory scratch;
  write_file(scratch / c.input_name, "abc");
  const ChildResult result =
      run_kestrin(scratch, {c.input_name, c.output_name}, in_utf8_locale());
  EXPECT_EQ(result.out, console_bytes(cp932(complete)));
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_TRUE(file_exists(scratch / c.output_name));
  const std::string& header = windows_program() ? c.windows_header : c.posix_header;
  EXPECT_EQ(read_file(scratch / c.output_name),
            header + "\nS1060000616263D3\nS9030000FC\n");
}

std::string name_case_name(const ::testing::TestParamInfo<NameCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(
        NameCase{"JapaneseOutput", "in.bin", "テスト.MOT", "S00E0000E38386E382B9E3834D2020F4",
                 "S00E000083658358836720204D4F5414"},
        NameCase{"JapaneseInput", "データ.bin", "OUT.MOT", "S00E00004F555420202020204D4F5469",
                 "S00E00004F555420202020204D4F5469"},
        // U+1F600 has no code page 932 form: "?" for each half of its pair.
        NameCase{"EmojiOutput", "in.bin", "a😀b.MOT", "S00E000061F09F98806220204D4F5457",
                 "S00E0000613F3F62202020204D4F5440"},
        // No look-alike stands in ("e" for "é"): a device programmer shows
        // the header as it is.
        NameCase{"AccentedOutput", "in.bin", "é.MOT", "S00E0000C3A92020202020204D4F54D5",
                 "S00E00003F202020202020204D4F54E2"}),
    name_case_name);

// The --header text as the name field: "?" for a character without a code
// page 932 form on Windows, the bytes as typed elsewhere.
TEST(NameTest, HeaderTextWithoutALookAlike) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", "abc");
  const ChildResult result =
      run_kestrin(scratch, {"in.bin", "OUT.MOT", "--header=é"}, in_utf8_locale());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(scratch / "OUT.MOT"),
            std::string(windows_program() ? "S00400003FBC" : "S0050000C3A98E") +
                "\nS1060000616263D3\nS9030000FC\n");
}

// Existence and identity are asked of the real names too.
TEST(NameTest, ExistingJapaneseOutputIsAskedAbout) {
  ScratchDirectory scratch;
  write_file(scratch / "データ.bin", "abc");
  write_file(scratch / "テスト.MOT", old_content);
  ChildOptions options = in_utf8_locale();
  const std::string answer = "n";
  options.stdin_bytes = answer;
  const ChildResult result = run_kestrin(scratch, {"データ.bin", "テスト.MOT"}, options);
  EXPECT_EQ(result.out, console_bytes(cp932(question + declined)));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "テスト.MOT"), old_content);
}

TEST(NameTest, JapaneseNameTwiceIsNoOutput) {
  ScratchDirectory scratch;
  write_file(scratch / "データ.bin", "abc");
  const ChildResult result =
      run_kestrin(scratch, {"データ.bin", "データ.bin", "/O"}, in_utf8_locale());
  EXPECT_EQ(result.out, console_bytes(cp932("出力ファイルが作成出来ません。\n")));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read_file(scratch / "データ.bin"), "abc");
}

}  // namespace
}  // namespace kestrin::testing
