// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The console texts: each held once, its code page 932 bytes derived from
// its UTF-8 form when the program is compiled. glibc's iconv, independent of
// the program, must turn every UTF-8 form into exactly those bytes.
#include "run/messages.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST(ConsoleTextTest, UsageTextHasItsTenLines) {
  ASSERT_EQ(usage_lines().size(), 10u);
  for (const ConsoleText& line : usage_lines()) {
    EXPECT_EQ(line.cp932.back(), '\n');
    EXPECT_EQ(line.cp932.find('%'), std::string_view::npos);
  }
  // The ideographic space of line 3 and the tilde of line 6.
  EXPECT_NE(usage_lines()[2].cp932.find("\x81\x40"), std::string_view::npos);
  EXPECT_NE(usage_lines()[5].cp932.find("8\x81\x60" "64"), std::string_view::npos);
  EXPECT_NE(usage_lines()[5].utf8.find("8\xEF\xBD\x9E" "64"), std::string_view::npos);
}

// The English text ends as the Japanese one does, so that the next text
// starts on a line of its own. (That it is ASCII is checked when it is
// compiled.)
TEST_P(ConsoleTextTest, EnglishEndsAsTheJapanese) {
  const ConsoleText& text = GetParam().text;
  ASSERT_FALSE(text.english.empty());
  EXPECT_EQ(text.english.back(), text.utf8.back());
  EXPECT_EQ(text.english.find('%'), std::string_view::npos);
}

TEST(ConsoleTextTest, AsciiTextsAreTheSameInBothForms) {
  EXPECT_EQ(message_text(Message::bell).cp932, "\a");
  EXPECT_EQ(message_text(Message::bell).utf8, "\a");
  const std::string line = start_line(0x200000);
  EXPECT_EQ(line, "Start=00200000\n");
  EXPECT_EQ(ascii_text(line).cp932, line);
  EXPECT_EQ(ascii_text(line).utf8, line);
  EXPECT_EQ(ascii_text(line).english, line);
}

}  // namespace
}  // namespace kestrin::run
