// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Independent readers of S-records (srec_cat and objcopy) must read our
// output back to exactly the input bytes. Every input is converted as a
// regular file on each path, and through a pipe, which always goes through
// the writer thread; all must give the same bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/program.h"
#include "support/readers.h"
#include "run/pipeline.h"
#include "srec/encoder.h"

namespace kestrin::testing {
namespace {

struct InteropCase {
  std::string family;  // "/S1" (the default), "/S2" or "/S3"
  int record_length;
  std::uint32_t start;
  std::size_t size;
  std::vector<std::string> long_options = {};
  // As --pad and --fill give them: the readers get the padded data back.
  std::uint32_t pad = 0;
  char fill = '\xFF';
};

void PrintTo(const InteropCase& c, std::ostream* out) {
  *out << c.family << " /L" << c.record_length << " at " << c.start << ", " << c.size
       << " bytes";
  for (const std::string& option : c.long_options) *out << " " << option;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// How the regular file is converted: as the program chooses (small ones on
// one thread, large ones into the mapped output), or through the mapped
// output whatever its size.
struct InteropPath {
  std::string name;
  std::vector<std::string> steering;  // for the preloaded library
};

const std::vector<InteropPath> interop_paths = {
    {"OwnChoice", {}}, {"Mapped", {mapped_for_any_size}}};

void PrintTo(const InteropPath& path, std::ostream* out) { *out << path.name; }

class InteropTest : public ::testing::TestWithParam<std::tuple<InteropCase, InteropPath>> {};

std::string interop_name(const ::testing::TestParamInfo<InteropTest::ParamType>& info) {
  return std::to_string(info.index) + "_" + std::get<InteropPath>(info.param).name;
}

TEST_P(InteropTest, ReadersGetTheInputBack) {
  // A missing reader fails every case: a check that cannot run must not pass.
  ASSERT_NO_FATAL_FAILURE(assert_readers_installed());
  const auto& [c, path] = GetParam();
  ScratchDirectory scratch;
  const std::string input = random_bytes(c.size, c.start ^ c.record_length);
  write_file(scratch / "in.bin", input);
  std::vector<std::string> options = {c.family, "/L" + std::to_string(c.record_length),
                                      "/ROM=" + hex(c.start)};
  options.insert(options.end(), c.long_options.begin(), c.long_options.end());
  std::vector<std::string> arguments = {"in.bin", "out.mot"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // The data as the readers must give it back, from its first address.
  std::uint32_t data_start = c.start;
  std::string data = input;
  if (c.pad) {
    data_start = c.start - c.start % c.pad;
    const std::size_t lead = c.start - data_start;
    const std::size_t end = lead + input.size();
    data = std::string(lead, c.fill) + input + std::string((c.pad - end % c.pad) % c.pad, c.fill);
  }
  ChildOptions steered;
  steered.environment = environment_for(path.steering);
  const ChildResult converted = run_kestrin(scratch, arguments, steered);
  ASSERT_EQ(converted.exit_status, 0) << converted.out;

  ScratchDirectory piped;
  ChildOptions from_pipe;
  from_pipe.stdin_bytes = input;
  arguments[0] = "/dev/stdin";
  const ChildResult converted_from_pipe = run_kestrin(piped, arguments, from_pipe);
  ASSERT_EQ(converted_from_pipe.exit_status, 0) << converted_from_pipe.out;
  EXPECT_EQ(converted_from_pipe.out, converted.out);
  EXPECT_TRUE(read_file(piped / "out.mot") == read_file(scratch / "out.mot"))
      << "a pipe and a regular file give different records";

  expect_readers_give(scratch, "out.mot", RecordFile::srec, data_start, data);
}

// The layouts of the long options read back as well.
INSTANTIATE_TEST_SUITE_P(
    LongOptions, InteropTest,
    ::testing::Combine(::testing::Values(
        InteropCase{"/S3", 16, 0x200000, 100000, {"--crlf"}},
        InteropCase{"/S1", 16, 0, 60000, {"--length=252"}},
        InteropCase{"/S2", 16, 0x10000, 300000, {"--length=251"}},
        InteropCase{"/S3", 16, 0x80000000, 3000000, {"--length=250"}},
        InteropCase{"/S1", 16, 0x1003, 5000, {"--align"}},
        InteropCase{"/S2", 16, 0x12345, 3000000, {"--align", "--length=10"}},
        InteropCase{"/S1", 16, 0x1234, 1000, {"--pad=256", "--fill=00"}, 256, '\0'},
        InteropCase{"/S3", 16, 0x12345678, 10, {"--pad=65536"}, 65536},
        InteropCase{"/S3", 64, 0x10, 2000000, {"--pad=8", "--fill=5A"}, 8, '\x5A'},
        InteropCase{"/S1", 16, 0x100, 1000, {"--count"}},
        InteropCase{"/S2", 16, 0x100, 70000, {"--count", "--length=1"}},
        InteropCase{"/S1", 16, 0, 1000, {"--header=boot image v1.2"}},
        InteropCase{"/S1", 16, 0, 1000, {"--no-header"}},
        InteropCase{"/S3", 16, 0x7001, 3000000,
                    {"--crlf", "--align", "--length=200", "--pad=64", "--count", "--header=fw"},
                    64}),
        ::testing::ValuesIn(interop_paths)),
    interop_name);

INSTANTIATE_TEST_SUITE_P(
    Families, InteropTest,
    ::testing::Combine(::testing::Values(
        InteropCase{"/S1", 16, 0, 1000}, InteropCase{"/S1", 8, 0x1234, 4096},
        InteropCase{"/S1", 64, 0xF000, 0x1000},  // ends exactly at 0xFFFF
        InteropCase{"/S1", 33, 0x100, 999},
        InteropCase{"/S2", 16, 0x200000, 5000}, InteropCase{"/S2", 64, 0xFFF000, 0x1000},
        InteropCase{"/S2", 8, 0x10000, 777},
        InteropCase{"/S3", 32, 0x200000, 3000000},  // several blocks of text
        InteropCase{"/S2", 17, 0x10, 2000000},
        InteropCase{"/S3", 64, 0x80000000, 100000}, InteropCase{"/S3", 17, 0x12345678, 1234},
        InteropCase{"/S3", 8, 0, 1}),
        ::testing::ValuesIn(interop_paths)),
    interop_name);

// Sizes at the edges of the blocks: one byte below, at and above the block of
// the single-threaded conversion and of the writer thread's, and the size
// from which regular files leave the single thread.
constexpr std::uint32_t edge_start = 0x100000;
const std::size_t local_block = srec::block_size(32, srec::local_block_text);
const std::size_t overlapped_block = srec::block_size(16);
const std::size_t thread_limit = static_cast<std::size_t>(run::single_thread_limit);

INSTANTIATE_TEST_SUITE_P(
    BlockEdges, InteropTest,
    ::testing::Combine(::testing::Values(
        InteropCase{"/S2", 32, edge_start, local_block - 1},
        InteropCase{"/S2", 32, edge_start, local_block},
        InteropCase{"/S2", 32, edge_start, local_block + 1},
        InteropCase{"/S3", 16, edge_start, overlapped_block - 1},
        InteropCase{"/S3", 16, edge_start, overlapped_block},
        InteropCase{"/S3", 16, edge_start, overlapped_block + 1},
        InteropCase{"/S3", 64, edge_start, thread_limit - 1},
        InteropCase{"/S3", 64, edge_start, thread_limit},
        InteropCase{"/S3", 64, edge_start, thread_limit + 1}),
        ::testing::ValuesIn(interop_paths)),
    interop_name);

}  // namespace
}  // namespace kestrin::testing
