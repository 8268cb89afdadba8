// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The read-back's checks over record text made here, field by field: the
// right text passes, and each well-formed but wrong one is found where it
// is, on every layout, whether the text is in memory or read from a file a
// block at a time, in one range or several.
#include "run/verification.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "image/image.h"
#include "support/records.h"

namespace kestrin::run {
namespace {

using testing::line;

struct Layout {
  std::string name;
  srec::RecordFormat format;
  std::optional<std::string> header;  // the S0 text; none for no S0 record
  std::uint32_t start;                // the termination record's address
  // The data: runs of `size` bytes at `address`, before any padding.
  std::vector<std::pair<std::uint32_t, std::size_t>> runs;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

srec::RecordFormat format(std::int16_t address_bytes, std::int16_t length, bool crlf, bool align,
                          bool count, std::uint32_t pad = 0) {
  srec::RecordFormat f;
  f.address_bytes = address_bytes;
  f.record_length = length;
  f.crlf = crlf;
  f.align = align;
  f.count = count;
  f.pad = pad;
  f.fill = 0xA5;
  return f;
}

const std::vector<Layout> layouts = {
    {"S1", format(2, 16, false, false, false), "OUT     MOT", 0x1000, {{0x1000, 100}}},
    {"S1CrLf", format(2, 16, true, false, false), "OUT     MOT", 0x1000, {{0x1000, 100}}},
    {"S2Count", format(3, 10, false, false, true), "OUT     MOT", 0x123456, {{0x123456, 95}}},
    {"S3CrLfCount",
     format(4, 32, true, false, true),
     "OUT     MOT",
     0x80000000,
     {{0x80000000, 300}}},
    {"NoHeader", format(2, 8, false, false, false), std::nullopt, 0x40, {{0x40, 70}}},
    {"TextHeader", format(3, 16, false, false, true), "boot image 2", 0x200, {{0x200, 120}}},
    {"Align", format(4, 37, false, true, true), "OUT     MOT", 0x1003, {{0x1003, 250}}},
    {"AlignPad", format(4, 37, true, true, true, 16), "OUT     MOT", 0x1003, {{0x1003, 250}}},
    {"SeveralRuns",
     format(4, 16, false, false, true),
     "OUT     MOT",
     0x100,
     {{0x100, 40}, {0x200, 70}, {0x1000, 33}, {0x1021, 60}}},
    {"SeveralRunsAlignPadCrLf",
     format(3, 12, true, true, false, 8),
     "OUT     MOT",
     0x100,
     {{0x103, 40}, {0x200, 71}, {0x1001, 90}}},
};

std::uint8_t byte_at(std::uint64_t address) {
  return static_cast<std::uint8_t>(address * 7 + address / 251 + 3);
}

// The image of the layout's data, padded as it asks.
image::Image image_of(const Layout& layout) {
  image::Image data;
  for (const auto& [address, size] : layout.runs) {
    image::Literal bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.bytes.push_back(byte_at(address + i));
    data.pieces.push_back({address, size, bytes});
  }
  return layout.format.pad ? image::pad(data, layout.format.pad, layout.format.fill) : data;
}

// One record line, kept in its fields so that a case can change one and
// write it again with a right checksum.
struct Record {
  char type;
  int address_bytes;
  std::uint32_t address;
  std::string data;
  std::string text() const { return line(type, address_bytes, address, data); }
};

// The output's lines as the layout lays them out, without line ends.
struct Lines {
  std::vector<Record> records;
  std::size_t first_data = 0;
  std::size_t data_lines = 0;  // behind first_data
  std::size_t closing() const { return first_data + data_lines; }
};

Lines lines_of(const Layout& layout, const image::Image& image) {
  const srec::RecordFormat& f = layout.format;
  const char data_type = static_cast<char>('0' + f.address_bytes - 1);
  Lines lines;
  if (layout.header) lines.records.push_back({'0', 2, 0, *layout.header});
  lines.first_data = lines.records.size();
  for (const image::Run& run : image.runs()) {
    std::uint64_t address = run.begin;
    while (address < run.end) {
      std::uint64_t size = static_cast<std::uint64_t>(f.record_length);
      if (f.align && address == run.begin) size -= address % size;
      size = std::min(size, run.end - address);
      std::string data;
      std::vector<std::uint8_t> bytes(size);
      image::read_bytes(image, {}, address, bytes);
      data.assign(bytes.begin(), bytes.end());
      lines.records.push_back(
          {data_type, f.address_bytes, static_cast<std::uint32_t>(address), data});
      address += size;
    }
  }
  lines.data_lines = lines.records.size() - lines.first_data;
  if (f.count) {
    const std::uint32_t n = static_cast<std::uint32_t>(lines.data_lines);
    lines.records.push_back(n > 0xFFFF ? Record{'6', 3, n, ""} : Record{'5', 2, n, ""});
  }
  const std::uint32_t field =
      f.address_bytes == 4 ? layout.start
                           : layout.start & ((std::uint32_t{1} << (8 * f.address_bytes)) - 1);
  lines.records.push_back(
      {static_cast<char>('0' + 11 - f.address_bytes), f.address_bytes, field, ""});
  return lines;
}

std::string eol(const Layout& layout) { return layout.format.crlf ? "\r\n" : "\n"; }

std::string text_of(const Layout& layout, const Lines& lines) {
  std::string text;
  for (const Record& record : lines.records) text += record.text() + eol(layout);
  return text;
}

// The offset of line `n` of `lines`.
std::uint64_t offset_of(const Layout& layout, const Lines& lines, std::size_t n) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < n; ++i) at += lines.records[i].text().size() + eol(layout).size();
  return at;
}

// A case: changes the lines or the text and tells what reading it back
// finds.
struct Change {
  std::string name;
  bool needs_count;  // only for layouts with a count record
  std::function<VerifyFinding(const Layout&, Lines&, std::string& text, unsigned ranges)> apply;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

std::size_t middle(const Lines& lines) { return lines.first_data + lines.data_lines / 2; }

// Writes the text again from changed lines.
void rewrite(const Layout& layout, const Lines& lines, std::string& text) {
  text = text_of(layout, lines);
}

const std::vector<Change> changes = {
    {"Unchanged", false,
     [](const Layout&, Lines&, std::string&, unsigned) { return VerifyFinding{}; }},
    {"WrongDataRightChecksum", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       const std::size_t n = middle(lines);
       lines.records[n].data[1] ^= 0x10;
       rewrite(layout, lines, text);
       return VerifyFinding{VerifyProblem::data, offset_of(layout, lines, n)};
     }},
    {"RecordsOutOfOrder", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       const std::size_t n = middle(lines);
       std::swap(lines.records[n], lines.records[n + 1]);
       rewrite(layout, lines, text);
       return VerifyFinding{VerifyProblem::address, offset_of(layout, lines, n)};
     }},
    {"LastRecordLost", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       lines.records.erase(lines.records.begin() +
                           static_cast<std::ptrdiff_t>(lines.closing() - 1));
       --lines.data_lines;
       rewrite(layout, lines, text);
       return VerifyFinding{VerifyProblem::data_missing, offset_of(layout, lines, lines.closing())};
     }},
    // A record gone where a range ends: the next range begins behind the
    // gap (in one range, the record behind it is out of order there).
    {"RecordLostBetweenRanges", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned ranges) {
       const std::uint64_t data_begin = offset_of(layout, lines, lines.first_data);
       const std::uint64_t data_end = offset_of(layout, lines, lines.closing());
       std::size_t lost = middle(lines);
       if (ranges > 1) {
         for (lost = lines.first_data + 1; lost + 1 < lines.closing(); ++lost) {
           const std::uint64_t size = lines.records[lost].text().size() + eol(layout).size();
           if (offset_of(layout, lines, lost) >=
               data_begin + (data_end - size - data_begin) / ranges) {
             break;
           }
         }
       }
       const std::uint64_t at = offset_of(layout, lines, lost);
       lines.records.erase(lines.records.begin() + static_cast<std::ptrdiff_t>(lost));
       --lines.data_lines;
       rewrite(layout, lines, text);
       return VerifyFinding{VerifyProblem::address, at};
     }},
    {"WrongCount", true,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       ++lines.records[lines.closing()].address;
       rewrite(layout, lines, text);
       return VerifyFinding{VerifyProblem::count, offset_of(layout, lines, lines.closing())};
     }},
    // The same data in one record more than the layout makes, and the count
    // record's number the layout's: the records read are one more.
    {"RecordSplitCountKept", true,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       const std::size_t n = middle(lines);
       Record second = lines.records[n];
       const std::size_t half = second.data.size() / 2;
       lines.records[n].data.resize(half);
       second.address += static_cast<std::uint32_t>(half);
       second.data.erase(0, half);
       lines.records.insert(lines.records.begin() + static_cast<std::ptrdiff_t>(n + 1), second);
       ++lines.data_lines;
       rewrite(layout, lines, text);
       return VerifyFinding{VerifyProblem::count, offset_of(layout, lines, lines.closing())};
     }},
    {"WrongHeader", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       if (layout.header) {
         lines.records[0].data[0] ^= 0x20;
       } else {
         lines.records.insert(lines.records.begin(), Record{'0', 2, 0, "OUT     MOT"});
       }
       rewrite(layout, lines, text);
       return VerifyFinding{layout.header ? VerifyProblem::header : VerifyProblem::record_type, 0};
     }},
    {"WrongTermination", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       ++lines.records.back().address;
       rewrite(layout, lines, text);
       return VerifyFinding{VerifyProblem::termination,
                            offset_of(layout, lines, lines.records.size() - 1)};
     }},
    // A data line's line feed made another character: its count still says
    // where it ends, and the next line begins behind it.
    {"DataLineFeedReplaced", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       const std::size_t n = middle(lines);
       const std::uint64_t at = offset_of(layout, lines, n);
       text[static_cast<std::size_t>(offset_of(layout, lines, n + 1) - 1)] = 'X';
       return VerifyFinding{VerifyProblem::line_end, at};
     }},
    // A data line ended otherwise: CR LF where LF is asked, LF LF where
    // CR LF is.
    {"DataLineEndOtherForm", false,
     [](const Layout& layout, Lines& lines, std::string& text, unsigned) {
       const std::size_t n = middle(lines);
       const std::uint64_t at = offset_of(layout, lines, n);
       const std::size_t feed = static_cast<std::size_t>(offset_of(layout, lines, n + 1) - 1);
       if (layout.format.crlf) {
         text[feed - 1] = '\n';
       } else {
         text.insert(feed, "\r");
       }
       return VerifyFinding{VerifyProblem::line_end, at};
     }},
};

// Where the expected data comes from: the image, or (for one run) a raw
// input file, padded by the reading as --pad asks.
enum class Source { image, raw_input };
// How the text is read: all in memory, or from a file in small blocks.
enum class Reading { in_memory, in_blocks };

struct TempFile {
  std::FILE* file = std::tmpfile();
  ~TempFile() {
    if (file) std::fclose(file);
  }
  void write(const std::string& bytes) {
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fflush(file), 0);
  }
};

class ReadBackTest
    : public ::testing::TestWithParam<std::tuple<Layout, Change, Source, Reading, unsigned>> {};

TEST_P(ReadBackTest, FindsWhatDiffers) {
  // Named apart: lambdas below capture them.
  const Layout& layout = std::get<0>(GetParam());
  const Change& change = std::get<1>(GetParam());
  const Source source = std::get<2>(GetParam());
  const Reading reading = std::get<3>(GetParam());
  const unsigned ranges = std::get<4>(GetParam());
  const image::Image image = image_of(layout);
  Lines lines = lines_of(layout, image);
  std::string text = text_of(layout, lines);
  ExpectedRecords expected;
  expected.termination = layout.start;
  expected.data_size = image.size();
  expected.records = lines.data_lines;
  const VerifyFinding wanted = change.apply(layout, lines, text, ranges);

  TempFile input;
  Settings settings;
  settings.format = layout.format;
  settings.start_address = layout.runs.front().first;
  if (source == Source::raw_input) {
    std::string bytes;
    for (std::size_t i = 0; i < layout.runs.front().second; ++i) {
      bytes += static_cast<char>(byte_at(layout.runs.front().first + i));
    }
    input.write(bytes);
    expected.make_data = [&] {
      return expected_input(input.file, 0, layout.runs.front().second, settings);
    };
  } else {
    expected.make_data = [&] { return expected_image(image, {}); };
  }
  TempFile output;
  std::unique_ptr<OutputText> read;
  if (reading == Reading::in_blocks) {
    output.write(text);
    read = std::make_unique<OutputText>(output.file, nullptr, text.size(), 600);
  } else {
    read = std::make_unique<OutputText>(text);
  }
  const srec::HeaderField header =
      layout.header ? srec::HeaderField::of_text(*layout.header) : srec::HeaderField();
  VerifyFinding finding;
  const Outcome outcome = check_output(*read, layout.format, header, expected, ranges, finding);
  EXPECT_EQ(finding.problem, wanted.problem);
  EXPECT_EQ(finding.offset, wanted.offset);
  EXPECT_EQ(outcome.read_back_differs, wanted.problem != VerifyProblem::none);
  EXPECT_EQ(outcome.failure.has_value(), wanted.problem != VerifyProblem::none);
}

// Each change on each layout it applies to; a raw input for the layouts of
// one run.
std::vector<std::tuple<Layout, Change, Source, Reading, unsigned>> read_back_cases() {
  std::vector<std::tuple<Layout, Change, Source, Reading, unsigned>> cases;
  for (const Layout& layout : layouts) {
    for (const Change& change : changes) {
      if (change.needs_count && !layout.format.count) continue;
      for (const Source source : {Source::image, Source::raw_input}) {
        if (source == Source::raw_input && layout.runs.size() != 1) continue;
        for (const Reading reading : {Reading::in_memory, Reading::in_blocks}) {
          for (const unsigned ranges : {1u, 3u})
            cases.emplace_back(layout, change, source, reading, ranges);
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadBackTest, ::testing::ValuesIn(read_back_cases()), [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name + "_" +
             (std::get<2>(info.param) == Source::image ? "Image" : "RawInput") + "_" +
             (std::get<3>(info.param) == Reading::in_memory ? "InMemory" : "InBlocks") + "_" +
             std::to_string(std::get<4>(info.param)) + "Ranges";
    });

}  // namespace
}  // namespace kestrin::run
