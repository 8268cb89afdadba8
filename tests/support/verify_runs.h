// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// --verify on a conversion path, for either record format: the output is the
// same as without it; an output changed before it is read back fails the run
// with the write-failure text, and the old output stays.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/cp932.h"
#include "support/program.h"

namespace kestrin::testing {

// Where the output is changed: an offset into the good output, and what
// reading it back finds there.
struct Corruption {
  std::string name;
  std::function<std::uint64_t(const std::string& output)> offset;
  std::string finding;
};

inline void PrintTo(const Corruption& c, std::ostream* out) { *out << c.name; }

inline std::string corruption_on_path_name(
    const ::testing::TestParamInfo<std::tuple<Corruption, ConversionPath>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

// The conversion that --verify is checked on: the layout options after the
// two names, the output's name (and that of the good output, which the
// corruption tests make first), and the Start= lines the run prints.
struct VerifiedConversion {
  std::vector<std::string> layout;
  std::string output;
  std::string good_output;
  std::string start_lines;
};

// The output of an input of `seed` on `path` with and without --verify.
inline void expect_verify_changes_nothing(const VerifiedConversion& conversion,
                                          const ConversionPath& path, unsigned seed) {
  const std::string input = random_bytes(path.input_size, seed);
  ChildOptions options;
  options.environment = environment_for(path.steering);
  std::vector<std::string> arguments = {"in.bin", conversion.output};
  arguments.insert(arguments.end(), conversion.layout.begin(), conversion.layout.end());
  ScratchDirectory plain;
  write_file(plain / "in.bin", input);
  ASSERT_EQ(run_kestrin(plain, arguments, options).exit_status, 0);
  ScratchDirectory verified;
  write_file(verified / "in.bin", input);
  arguments.push_back("--verify");
  const ChildResult result = run_kestrin(verified, arguments, options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(verified / conversion.output) == read_file(plain / conversion.output));
}

// The output changed as `corruption` says, before it is read back, over an
// old file of that name.
inline void expect_corruption_found(const VerifiedConversion& conversion,
                                    const Corruption& corruption, const ConversionPath& path,
                                    unsigned seed) {
  ScratchDirectory scratch;
  write_file(scratch / "in.bin", random_bytes(path.input_size, seed));
  ChildOptions options;
  options.environment = environment_for(path.steering);
  std::vector<std::string> arguments = {"in.bin", conversion.good_output};
  arguments.insert(arguments.end(), conversion.layout.begin(), conversion.layout.end());
  ASSERT_EQ(run_kestrin(scratch, arguments, options).exit_status, 0);
  const std::string good = read_file(scratch / conversion.good_output);
  const std::uint64_t offset = corruption.offset(good);

  write_file(scratch / conversion.output, "old");
  arguments[1] = conversion.output;
  arguments.push_back("/O");
  arguments.push_back("--verify");
  std::vector<std::string> steering = path.steering;
  steering.push_back("KESTRIN_TEST_CORRUPT_OUTPUT=" + std::to_string(offset));
  options.environment = environment_for(steering);
  const ChildResult result = run_kestrin(scratch, arguments, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out,
            console_bytes(cp932(conversion.start_lines + "出力ファイルに書き込めません。\n")));
  // The line that holds the changed byte.
  const std::size_t line_end_before = offset ? good.rfind('\n', offset - 1) : std::string::npos;
  const std::uint64_t line = line_end_before == std::string::npos ? 0 : line_end_before + 1;
  EXPECT_EQ(result.err, "kestrin: " + conversion.output + ": read back, the line at byte " +
                            std::to_string(line) + " holds " + corruption.finding + "\n");
  EXPECT_EQ(read_file(scratch / conversion.output), "old");
}

}  // namespace kestrin::testing
