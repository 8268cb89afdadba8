// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The mapped writer in-process, with windows of one page so that small
// inputs reach the edges between windows, which the threads take one by one.
#include "run/mapped_encoding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ihex/encoder.h"
#include "ihex/records.h"
#include "image/image.h"
#include "run/pipeline.h"
#include "srec/encoder.h"
#include "support/bytes_file.h"
#include "support/scratch.h"

namespace kestrin::run {
namespace {

using testing::ScratchDirectory;

Settings settings_for(int address_bytes, int record_length, std::uint32_t start,
                      bool twos_complement = false) {
  Settings settings;
  settings.format.address_bytes = static_cast<std::int16_t>(address_bytes);
  settings.format.record_length = static_cast<std::int16_t>(record_length);
  settings.start_address = start;
  settings.format.twos_complement = twos_complement;
  return settings;
}

const srec::NameField name_field = srec::pack_name_field("OUT.MOT");

// The records as one pass over the whole input writes them.
std::string records_in_one_pass(const Settings& settings, const std::string& input) {
  std::vector<char> text(srec::header_record_chars +
                         srec::text_capacity(input.size(), settings.format.record_length) +
                         srec::max_record_chars);
  std::size_t size =
      srec::write_header_record(text.data(), name_field, settings.format);
  std::uint32_t address = settings.start_address;
  size +=
      srec::encode_data_records(settings.format, address,
                                {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()},
                                text.data() + size)
          .text_size;
  size +=
      srec::write_termination_record(text.data() + size, settings.format, settings.start_address);
  return std::string(text.data(), size);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Descriptor open_input(const std::string& path) { return Descriptor(::open(path.c_str(), O_RDONLY)); }

// Created as the run creates its output: write-only, truncated.
Descriptor create_output(const std::string& path, int flags = 0) {
  return Descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | flags, 0644));
}

std::uint64_t size_of(int fd) {
  struct stat facts;
  EXPECT_EQ(::fstat(fd, &facts), 0);
  return static_cast<std::uint64_t>(facts.st_size);
}

const MappedTuning one_page_windows{static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 3, 0};

struct EdgeCase {
  Settings settings;
  std::size_t input_size;
};

std::string name_of(const ::testing::TestParamInfo<EdgeCase>& info) {
  const Settings& s = info.param.settings;
  std::string name = "S";
  name += std::to_string(s.format.address_bytes - 1);
  name += 'L';
  name += std::to_string(s.format.record_length);
  if (s.format.twos_complement) name += 'C';
  name += '_';
  name += std::to_string(info.param.input_size);
  return name;
}

// Input sizes whose text ends just before, on and just after the end of the
// first, second, third and seventh window (each taken by whichever thread is
// free, so that neighbours may be encoded by different threads), a record
// crossing each edge, and the short inputs.
std::vector<EdgeCase> edge_cases() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::vector<Settings> families = {
      settings_for(2, 16, 0), settings_for(3, 32, 0x100000, true),
      settings_for(4, 32, 0xFFFF0000), settings_for(4, 13, 0x200000)};
  std::vector<EdgeCase> cases;
  for (const Settings& settings : families) {
    const std::size_t length = static_cast<std::size_t>(settings.format.record_length);
    const std::size_t record = 7 + 2 * settings.format.address_bytes + 2 * length;
    const std::size_t fixed = srec::header_record_chars + 7 + 2 * settings.format.address_bytes;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, length - 1, length}) {
      cases.push_back({settings, size});
    }
    for (const std::size_t windows : {1, 2, 3, 7}) {
      const std::size_t records = (windows * page - fixed) / record;
      for (std::size_t size = records * length - 1; size <= records * length + length + 1;
           size += length / 2) {
        cases.push_back({settings, size});
      }
    }
  }
  return cases;
}

class MappedEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

// Bytes in memory, read at any offset.
using MemoryFile = testing::BytesFile;

struct ImageFormatCase {
  const char* name;
  int address_bytes;
  int record_length;
  bool align;
  bool crlf;
  // Intel HEX, the image moved up by `base`: across 64 KiB boundaries, or
  // up to FFFFFFFF.
  bool ihex = false;
  std::uint64_t base = 0;
};

void PrintTo(const ImageFormatCase& c, std::ostream* out) { *out << c.name; }

class MappedImageTest : public ::testing::TestWithParam<ImageFormatCase> {};

// An image of several runs, with windows of one page: records at the edges
// of windows and of runs are those the streaming path writes.
TEST_P(MappedImageTest, SameRecordsAsTheStreamingPath) {
  const ImageFormatCase& c = GetParam();
  Settings settings = settings_for(c.address_bytes, c.record_length, 0x105);
  settings.format.align = c.align;
  settings.format.crlf = c.crlf;
  if (c.ihex) settings.records = Settings::Records::ihex;
  MemoryFile first(std::string(9000, 'a') + std::string(3000, 'b'));
  MemoryFile second(std::string(5003, 'c'));
  image::RandomAccess* files[] = {&first, &second};
  const std::uint64_t base = c.base;
  image::Image image{{{base + 0x105, 9000, image::FromFile{0, 0}},
                      {base + 0x105 + 9000, 7, image::Fill{0xEE}},
                      {base + 0x105 + 9007, 4, image::Literal{{1, 2, 3, 4}}},
                      {base + 0x4000, 3000, image::FromFile{0, 9000}},
                      {base + 0x5000, 1, image::Fill{0}},
                      {base + 0x7003, 5003, image::FromFile{1, 0}}}};
  const srec::HeaderField header(name_field);
  ScratchDirectory scratch;
  std::FILE* streamed = std::tmpfile();
  ASSERT_NE(streamed, nullptr);
  const Outcome outcome =
      encode_image(image, files, ImageInput{}, streamed, settings, header, 0x1234, false);
  ASSERT_FALSE(outcome.failure);
  std::string expected(static_cast<std::size_t>(std::ftell(streamed)), '\0');
  std::rewind(streamed);
  ASSERT_EQ(std::fread(expected.data(), 1, expected.size(), streamed), expected.size());
  std::fclose(streamed);
  for (const unsigned threads : {1u, 2u}) {
    const Descriptor output = create_output(scratch / "OUT.MOT");
    MappedTuning tuning;
    tuning.window_text = 1;
    tuning.threads = threads;
    tuning.smallest_input = 0;
    const MappedResult result =
        encode_mapped_image(output.get(), image, files, settings, header, 0x1234, tuning);
    ASSERT_EQ(result.outcome, MappedOutcome::complete);
    EXPECT_TRUE(testing::read_file(scratch / "OUT.MOT") == expected) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Image, MappedImageTest,
    ::testing::Values(ImageFormatCase{"S1L16", 2, 16, false, false},
                      ImageFormatCase{"S3L32Align", 4, 32, true, false},
                      ImageFormatCase{"S2L13Crlf", 3, 13, false, true},
                      ImageFormatCase{"S3L250AlignCrlf", 4, 250, true, true},
                      ImageFormatCase{"IhexL16AcrossSegments", 4, 16, false, false, true, 0xFE00},
                      ImageFormatCase{"IhexL255AlignCrlf", 4, 255, true, true, true, 0x3FF00},
                      ImageFormatCase{"IhexL7AtTheTop", 4, 7, false, false, true, 0xFFFF7C72}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(MappedEdgeTest, SameRecordsAsOnePass) {
  const EdgeCase& c = GetParam();
  ScratchDirectory scratch;
  const std::string input = testing::random_bytes(c.input_size, 7);
  testing::write_file(scratch / "in.bin", input);
  const Descriptor in = open_input(scratch / "in.bin");
  {
    const Descriptor out = create_output(scratch / "OUT.MOT");
    const MappedResult result =
        encode_mapped(in.get(), out.get(), c.settings, name_field, input.size(), one_page_windows);
    ASSERT_EQ(result.outcome, MappedOutcome::complete);
  }
  EXPECT_EQ(testing::read_file(scratch / "OUT.MOT"), records_in_one_pass(c.settings, input));
}

INSTANTIATE_TEST_SUITE_P(WindowEdges, MappedEdgeTest, ::testing::ValuesIn(edge_cases()), name_of);

// Intel HEX, whose lines are not all of one length: the records found for
// each window from the text before them, across window edges and 64 KiB
// boundaries, as one pass writes them.
struct IhexEdgeCase {
  const char* name;
  int length;
  bool align;
  bool crlf;
  std::uint32_t start;
  std::size_t input_size;
  std::uint32_t pad = 0;
};

void PrintTo(const IhexEdgeCase& c, std::ostream* out) { *out << c.name; }

class MappedIhexTest : public ::testing::TestWithParam<IhexEdgeCase> {};

TEST_P(MappedIhexTest, SameRecordsAsOnePass) {
  const IhexEdgeCase& c = GetParam();
  Settings settings;
  settings.records = Settings::Records::ihex;
  settings.format.address_bytes = 4;
  settings.format.record_length = static_cast<std::int16_t>(c.length);
  settings.format.align = c.align;
  settings.format.crlf = c.crlf;
  settings.format.pad = c.pad;
  settings.format.fill = 0x00;
  settings.start_address = c.start;
  ScratchDirectory scratch;
  const std::string input = testing::random_bytes(c.input_size, 3);
  testing::write_file(scratch / "in.bin", input);
  const Descriptor in = open_input(scratch / "in.bin");
  {
    const Descriptor out = create_output(scratch / "OUT.HEX");
    const MappedResult result =
        encode_mapped(in.get(), out.get(), settings, {}, input.size(), one_page_windows);
    ASSERT_EQ(result.outcome, MappedOutcome::complete);
  }
  // One pass over the data: the input, padded at both ends.
  const std::uint32_t data_start = srec::padded_start(settings.format, c.start);
  std::string data = input;
  if (c.pad && !input.empty()) {
    const std::size_t end = c.start - data_start + input.size();
    data = std::string(c.start - data_start, '\0') + input +
           std::string((c.pad - end % c.pad) % c.pad, '\0');
  }
  const ihex::RecordFormat format = ihex_format(settings);
  std::vector<char> text(ihex::text_capacity(data.size(), c.length) + 2 * ihex::max_line_chars);
  ihex::Position position{data_start, 0};
  std::size_t size =
      ihex::encode_data_records(format, position,
                                {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
                                text.data())
          .text_size;
  size += ihex::write_closing_records(text.data() + size, format, c.start);
  EXPECT_TRUE(testing::read_file(scratch / "OUT.HEX") == std::string(text.data(), size));
}

INSTANTIATE_TEST_SUITE_P(
    WindowEdges, MappedIhexTest,
    ::testing::Values(IhexEdgeCase{"empty", 16, false, false, 0, 0},
                      IhexEdgeCase{"one byte", 16, false, false, 0, 1},
                      IhexEdgeCase{"one record", 16, false, false, 0x10, 16},
                      IhexEdgeCase{"across 64 KiB", 16, false, false, 0, 100000},
                      IhexEdgeCase{"255 aligned CR LF", 255, true, true, 0xFFF3, 200000},
                      IhexEdgeCase{"7 aligned", 7, true, false, 0x1FFFE, 150000},
                      IhexEdgeCase{"1 byte a record", 1, false, false, 0xFFFE8000, 70000},
                      IhexEdgeCase{"ending at FFFFFFFF", 32, false, true, 0xFFFE0000, 0x20000},
                      IhexEdgeCase{"padded", 200, true, false, 0x1234, 300000, 64}));

// The default layout and thread count give the same records as one pass.
TEST(MappedEncodingTest, DefaultLayout) {
  ScratchDirectory scratch;
  const Settings settings = settings_for(4, 32, 0x200000);
  const std::string input = testing::random_bytes((5 << 20) + 3, 11);
  testing::write_file(scratch / "in.bin", input);
  const Descriptor in = open_input(scratch / "in.bin");
  {
    const Descriptor out = create_output(scratch / "OUT.MOT");
    ASSERT_EQ(encode_mapped(in.get(), out.get(), settings, name_field, input.size()).outcome,
              MappedOutcome::complete);
  }
  EXPECT_EQ(testing::read_file(scratch / "OUT.MOT"), records_in_one_pass(settings, input));
}

// The input is read from where its descriptor stands, as a stream would be.
TEST(MappedEncodingTest, ReadsFromTheCurrentOffset) {
  ScratchDirectory scratch;
  const Settings settings = settings_for(2, 16, 0);
  const std::string input = testing::random_bytes(10000, 5);
  testing::write_file(scratch / "in.bin", input);
  const Descriptor in = open_input(scratch / "in.bin");
  ASSERT_EQ(::lseek(in.get(), 100, SEEK_SET), 100);
  {
    const Descriptor out = create_output(scratch / "OUT.MOT");
    ASSERT_EQ(encode_mapped(in.get(), out.get(), settings, name_field, input.size() - 100,
                            one_page_windows)
                  .outcome,
              MappedOutcome::complete);
  }
  EXPECT_EQ(testing::read_file(scratch / "OUT.MOT"),
            records_in_one_pass(settings, input.substr(100)));
}

// Outputs and inputs that are left to the streaming path: the output stays
// empty and the input unread.
TEST(MappedEncodingTest, LeavesOtherFilesToTheStreamingPath) {
  const Settings settings = settings_for(2, 16, 0);
  const std::string input = testing::random_bytes(10000, 9);
  struct Case {
    const char* what;
    int output_flags;
    std::string output_before;
    std::uint64_t stated_size;
  };
  const Case cases[] = {
      {"output not empty", 0, "old", input.size()},
      {"output appending", O_APPEND, "", input.size()},
      {"input longer than stated", 0, "", input.size() - 1},
      {"input shorter than stated", 0, "", input.size() + 1},
      {"input of size 0 holding data", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    testing::write_file(scratch / "in.bin", input);
    const Descriptor in = open_input(scratch / "in.bin");
    const Descriptor out = create_output(scratch / "OUT.MOT", c.output_flags);
    ASSERT_EQ(::write(out.get(), c.output_before.data(), c.output_before.size()),
              static_cast<ssize_t>(c.output_before.size()));
    EXPECT_EQ(encode_mapped(in.get(), out.get(), settings, name_field, c.stated_size,
                            one_page_windows)
                  .outcome,
              MappedOutcome::not_taken);
    EXPECT_EQ(size_of(out.get()), c.output_before.size());
    EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), 0);
  }
}

TEST(MappedEncodingTest, PipeOutputIsLeftToTheStreamingPath) {
  ScratchDirectory scratch;
  testing::write_file(scratch / "in.bin", "abc");
  const Descriptor in = open_input(scratch / "in.bin");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const Descriptor read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  EXPECT_EQ(encode_mapped(in.get(), write_end.get(), settings_for(2, 16, 0), name_field, 3,
                          one_page_windows)
                .outcome,
            MappedOutcome::not_taken);
}

// The outcome of `encode` in a child process that has loaded the test library
// which the program tests preload to set the hooks (see
// tests/support/preloaded/forced_paths.cc). A library once looked up in stays loaded:
// this process never loads it, so that here the environment alone is tried.
template <typename Encode>
MappedOutcome with_test_library(Encode encode) {
  constexpr int not_loaded = 255;
  const pid_t child = ::fork();
  if (child == 0) {
    if (!::dlopen(KESTRIN_FAIL_CLOSE_LIBRARY, RTLD_NOW | RTLD_GLOBAL)) ::_exit(not_loaded);
    ::_exit(static_cast<int>(encode()));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) == not_loaded) {
    ADD_FAILURE() << "the child that loads " << KESTRIN_FAIL_CLOSE_LIBRARY << " failed";
    return MappedOutcome::not_taken;
  }
  return static_cast<MappedOutcome>(WEXITSTATUS(status));
}

// The hook that the program tests use to compare both paths: set through the
// test library, never by the environment alone.
TEST(MappedEncodingTest, TestHookLeavesEveryRunToTheStreamingPath) {
  ScratchDirectory scratch;
  testing::write_file(scratch / "in.bin", "abc");
  ASSERT_EQ(::setenv("KESTRIN_TEST_STREAMED_OUTPUT", "1", 1), 0);
  const auto encode = [&] {
    const Descriptor in = open_input(scratch / "in.bin");
    const Descriptor out = create_output(scratch / "OUT.MOT");
    return encode_mapped(in.get(), out.get(), settings_for(2, 16, 0), name_field, 3,
                         one_page_windows)
        .outcome;
  };
  EXPECT_EQ(encode(), MappedOutcome::complete);
  EXPECT_EQ(with_test_library(encode), MappedOutcome::not_taken);
  ::unsetenv("KESTRIN_TEST_STREAMED_OUTPUT");
  EXPECT_EQ(testing::read_file(scratch / "OUT.MOT"), "");
}

// Small inputs stay on the streaming path, which converts them on the
// calling thread, unless a test asks for the mapped one through the test
// library.
TEST(MappedEncodingTest, SmallInputsAreLeftToTheStreamingPath) {
  ScratchDirectory scratch;
  const Settings settings = settings_for(4, 32, 0);
  const std::string input = testing::random_bytes((4 << 20) - 1, 2);
  testing::write_file(scratch / "in.bin", input);
  ASSERT_EQ(::setenv("KESTRIN_TEST_MAPPED_OUTPUT", "1", 1), 0);
  const auto encode = [&] {
    const Descriptor in = open_input(scratch / "in.bin");
    const Descriptor out = create_output(scratch / "OUT.MOT");
    return encode_mapped(in.get(), out.get(), settings, name_field, input.size()).outcome;
  };
  EXPECT_EQ(encode(), MappedOutcome::not_taken);
  EXPECT_EQ(testing::read_file(scratch / "OUT.MOT"), "");
  EXPECT_EQ(with_test_library(encode), MappedOutcome::complete);
  ::unsetenv("KESTRIN_TEST_MAPPED_OUTPUT");
  EXPECT_EQ(testing::read_file(scratch / "OUT.MOT"), records_in_one_pass(settings, input));
}

// Reading /proc/self/mem at offset 0 fails with an I/O error.
TEST(MappedEncodingTest, ReadErrorIsReported) {
  ScratchDirectory scratch;
  const Descriptor in = open_input("/proc/self/mem");
  const Descriptor out = create_output(scratch / "OUT.MOT");
  const MappedResult result =
      encode_mapped(in.get(), out.get(), settings_for(2, 16, 0), name_field, 100000,
                    one_page_windows);
  EXPECT_EQ(result.outcome, MappedOutcome::read_failed);
  EXPECT_EQ(result.error, EIO);
}

// Data that runs past the highest address of S1 is reported, not encoded
// with a wrapped address.
TEST(MappedEncodingTest, DataPastTheAddressSpaceIsReported) {
  ScratchDirectory scratch;
  const std::string input = testing::random_bytes(40000, 3);
  testing::write_file(scratch / "in.bin", input);
  const Descriptor in = open_input(scratch / "in.bin");
  const Descriptor out = create_output(scratch / "OUT.MOT");
  EXPECT_EQ(encode_mapped(in.get(), out.get(), settings_for(2, 16, 0xFFFF - 20000), name_field,
                          input.size(), one_page_windows)
                .outcome,
            MappedOutcome::address_overflow);
}

// A file system without room, or a file-size limit, fails when the output is
// reserved, before any page is written: no SIGBUS. Root mounts a small
// tmpfs; anyone else gets the same failure from a size limit.
TEST(MappedEncodingTest, NoRoomIsAWriteFailure) {
  ScratchDirectory scratch;
  const std::string input = testing::random_bytes(200000, 1);
  testing::write_file(scratch / "in.bin", input);
  const std::string small = scratch / "small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  const bool mounted =
      ::geteuid() == 0 && ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
  const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  rlimit before = unlimited;
  if (!mounted) {
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {65536, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  MappedResult result{MappedOutcome::complete};
  {
    const Descriptor in = open_input(scratch / "in.bin");
    const Descriptor out = create_output(small + "/OUT.MOT");
    result = encode_mapped(in.get(), out.get(), settings_for(4, 32, 0), name_field,
                           input.size(), one_page_windows);
  }
  if (mounted) {
    ::umount(small.c_str());
  } else {
    ::setrlimit(RLIMIT_FSIZE, &before);
  }
  EXPECT_EQ(result.outcome, MappedOutcome::write_failed);
  EXPECT_EQ(result.error, mounted ? ENOSPC : EFBIG);
}

}  // namespace
}  // namespace kestrin::run
