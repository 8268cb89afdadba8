// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The console texts: each held once, its code page 932 bytes derived from
// its UTF-8 form when the program is compiled. glibc's iconv, independent of
// the program, must turn every UTF-8 form into exactly those bytes.
#include "run/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "run/arguments.h"

#include "support/cp932.h"

namespace kestrin::run {
namespace {

struct NamedText {
  std::string name;
  ConsoleText text;
};

void PrintTo(const NamedText& c, std::ostream* out) { *out << c.name; }

std::vector<NamedText> every_text() {
  std::vector<NamedText> texts = {
      {"data_file_not_found", message_text(Message::data_file_not_found)},
      {"start_address_too_large", message_text(Message::start_address_too_large)},
      {"cannot_create_output", message_text(Message::cannot_create_output)},
      {"conversion_complete", message_text(Message::conversion_complete)},
      {"cannot_write_output", message_text(Message::cannot_write_output)},
      {"cannot_read_data", message_text(Message::cannot_read_data)},
      {"bell", message_text(Message::bell)},
      {"overwrite_question", message_text(Message::overwrite_question)},
      {"overwrite_declined", message_text(Message::overwrite_declined)},
  };
  int line = 0;
  for (const ConsoleText& text : usage_lines()) {
    texts.push_back({"usage_line_" + std::to_string(++line), text});
  }
  return texts;
}

class ConsoleTextTest : public ::testing::TestWithParam<NamedText> {};

TEST_P(ConsoleTextTest, Utf8FormIsTheCodePage932Bytes) {
  const ConsoleText& text = GetParam().text;
  ASSERT_FALSE(text.utf8.empty());
  EXPECT_EQ(testing::cp932(text.utf8), text.cp932);
}

std::string text_name(const ::testing::TestParamInfo<NamedText>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Texts, ConsoleTextTest, ::testing::ValuesIn(every_text()),
                         text_name);

// The English text ends as the Japanese one does, so that the next text
// starts on a line of its own. (That it is ASCII is checked when it is
// compiled.)
TEST_P(ConsoleTextTest, EnglishEndsAsTheJapanese) {
  const ConsoleText& text = GetParam().text;
  ASSERT_FALSE(text.english.empty());
  EXPECT_EQ(text.english.back(), text.utf8.back());
  EXPECT_EQ(text.english.find('%'), std::string_view::npos);
}

// The Start= line that each /ROM= option prints: the address in eight
// upper-case hexadecimal digits.
TEST(ConsoleTextTest, StartLineHasEightUpperCaseDigits) {
  EXPECT_EQ(start_line(0), "Start=00000000\n");
  EXPECT_EQ(start_line(0xABCDEF), "Start=00ABCDEF\n");
  EXPECT_EQ(start_line(0xFFFFFFFF), "Start=FFFFFFFF\n");
}

// The scanner's long options and the --help lines name the same options:
// each option of the scanner has a line that begins with its name, and
// every line belongs to one of them ("--" apart, which ends the options).
TEST(LongOptionLines, NameTheScannersLongOptions) {
  const std::span<const LongOptionLine> lines = long_option_lines();
  for (const LongOption& option : long_options) {
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const LongOptionLine& l) {
      return l.option == option.name;
    });
    ASSERT_NE(line, lines.end()) << option.name << " has no --help line";
    for (const std::string_view text : {line->text.utf8, line->text.english}) {
      const std::string_view named = text.substr(text.find_first_not_of(' '));
      EXPECT_TRUE(named.starts_with(std::string(option.name) + " ") ||
                  named.starts_with(std::string(option.name) + "="))
          << text;
    }
  }
  for (const LongOptionLine& line : lines) {
    EXPECT_TRUE(line.option == "--" || find_long_option(line.option))
        << line.option << " has a --help line but the scanner does not know it";
  }
}

}  // namespace
}  // namespace kestrin::run
