// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// A run under a limit of its address space (`ulimit -v`, `prlimit --as`):
// at every limit it converts, or fails with the write-failure text, the
// reason and status 1, the old output kept; it never aborts.
#include <gtest/gtest.h>

#include <set>

#include "support/program.h"

namespace kestrin::testing {
namespace {

const std::string old_bytes = "S0 the records of an earlier run\n";

class MemoryLimitTest : public ::testing::TestWithParam<ConversionPath> {};

// Limits from where the program cannot even be loaded, through those where
// the heap cannot grow at all (where the C++ runtime has no memory to throw
// std::bad_alloc into), to those where the conversion fits: from 2 MiB up in
// steps of 32 KiB until a run converts (where that is depends on the build),
// then a few limits above. An address sanitizer or an emulator reserves far
// more address space than any such limit, so there the limits cannot be set.
TEST_P(MemoryLimitTest, EveryLimitConvertsOrFailsWithStatusOne) {
#if !defined(__SANITIZE_ADDRESS__)
  if (under_emulator()) return;
  const std::string input = random_bytes(GetParam().input_size, 51);
  std::string whole;
  {
    ScratchDirectory reference;
    write_file(reference / "in.bin", input);
    ASSERT_EQ(run_kestrin(reference, {"in.bin", "OUT.MOT", "/S3"}).exit_status, 0);
    whole = read_file(reference / "OUT.MOT");
  }
  bool failed_for_want_of_memory = false;
  // Every run starts from the same two files: the input, and the old output
  // written again.
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", input);
  // The exit status of a run under the limit, after checking what it left.
  const auto run_under = [&](std::size_t kib) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    write_file(scratch / "OUT.MOT", old_bytes);
    ChildOptions options;
    options.address_space_limit = kib << 10;
    options.environment = environment_for(GetParam().steering);
    const ChildResult result = run_kestrin(scratch, {"in.bin", "OUT.MOT", "/S3", "/O"}, options);
    EXPECT_EQ(result.signal, 0) << result.err;
    // The dynamic loader gave up before kestrin ran: not kestrin's to report.
    if (result.exit_status == 127 && result.err.rfind("kestrin: ", 0) != 0) return 127;
    EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"in.bin", "OUT.MOT"}));
    if (result.exit_status == 0) {
      EXPECT_EQ(result.out, cp932("変換終了\n"));
      EXPECT_TRUE(read_file(scratch / "OUT.MOT") == whole);
      return 0;
    }
    failed_for_want_of_memory = true;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, cp932("出力ファイルに書き込めません。\n"));
    EXPECT_TRUE(result.err.rfind("kestrin: ", 0) == 0 &&
                result.err.find(": Cannot allocate memory\n") != std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(scratch / "OUT.MOT"), old_bytes);
    return result.exit_status;
  };
  constexpr std::size_t step_kib = 32, highest_kib = std::size_t{64} << 10;
  std::size_t kib = 2048;
  while (kib <= highest_kib && run_under(kib) != 0) kib += step_kib;
  ASSERT_LE(kib, highest_kib) << "no limit let the conversion fit";
  for (int above = 1; above <= 8; ++above) run_under(kib + above * step_kib);
  for (const std::size_t more_kib : {6000, 16384}) {
    if (more_kib > kib) run_under(more_kib);
  }
  // The limits went through the range where memory is short.
  EXPECT_TRUE(failed_for_want_of_memory);
#endif
}

INSTANTIATE_TEST_SUITE_P(Paths, MemoryLimitTest, ::testing::ValuesIn(conversion_paths),
                         path_name);

// --verify reads the output back on several threads, each with buffers of
// its own: where the limit leaves no room for them beside each other and the
// mapped output, the ranges are read again one at a time, so that a limit
// at which the conversion fits lets the verification fit too.
TEST(VerifyMemoryLimitTest, LimitsWhereTheConversionFitsVerifyToo) {
#if !defined(__SANITIZE_ADDRESS__)
  if (under_emulator()) return;
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(30 << 20, 53));
  for (const std::size_t mib : {16, 24, 40, 80, 200}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    ChildOptions options;
    options.address_space_limit = mib << 20;
    const ChildResult result =
        run_kestrin(scratch, {"in.bin", "OUT.MOT", "/S3", "/O", "--verify"}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
  }
#endif
}

}  // namespace
}  // namespace kestrin::testing
