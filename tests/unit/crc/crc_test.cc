// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "crc/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/bitwise_crc.h"
#include "support/process.h"
#include "support/scratch.h"

namespace kestrin::crc {
namespace {

using testing::ChildResult;
using testing::ScratchDirectory;

using Parameters = testing::CrcParameters;
using testing::bitwise_crc;

// Checks the CRC kinds against four independent sources: fixed check values, the slow bitwise_crc
// register, Python's modules and srec_cat. path_cases turns the catalogue into one test case per
// kind and path, and CrcPathTest runs each of them through compute, for data in one call, or
// through Accumulator, for data in blocks or joined parts. The peer tests do not use the fixture:
// they go from a kind's name to its paths and compare the stored bytes as hex text, so byte order
// is checked along with the value.
const std::vector<Parameters>& catalogue() { return testing::crc_catalogue(); }

// A view, not a copy: the string has to outlive its use. A temporary passed here lasts to the end
// of the full expression, which covers a call such as update(bytes_of(...)). A literal becomes a
// std::string first and would end at its first zero byte.
std::span<const unsigned char> bytes_of(const std::string& data) {
  return {reinterpret_cast<const unsigned char*>(data.data()), data.size()};
}

// An unknown name is recorded as a failure and crc32_le stands in, since a function that returns a
// value cannot use the ASSERT macros. The test goes on but still fails.
Kind kind_of(const Parameters& p) {
  const std::optional<Kind> kind = kind_named(p.name);
  if (!kind) ADD_FAILURE() << "no kind named " << p.name;
  return kind.value_or(Kind::crc32_le);
}

// Every kind on the portable path, and on the accelerated one where this
// CPU has it.
struct PathCase {
  Parameters parameters;
  Path path;
};

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.parameters.name << (c.path == Path::portable ? ", portable" : ", accelerated");
}

// A catalogue name without a kind still gets its portable case, so that kind_of reports it inside
// a test instead of the entry silently dropping out here.
std::vector<PathCase> path_cases() {
  std::vector<PathCase> cases;
  for (const Parameters& p : catalogue()) {
    cases.push_back({p, Path::portable});
    if (const std::optional<Kind> kind = kind_named(p.name); kind && has_accelerated_path(*kind)) {
      cases.push_back({p, Path::accelerated});
    }
  }
  return cases;
}

// GoogleTest takes only letters, digits and underscores in these names, so "crc16-arc-le" on the
// portable path becomes "crc16_arc_le_portable". The path suffix keeps the two cases of one kind
// distinct.
std::string case_name(const ::testing::TestParamInfo<PathCase>& info) {
  std::string name = info.param.parameters.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name + (info.param.path == Path::portable ? "_portable" : "_accelerated");
}

class CrcPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  const Parameters& parameters() const { return GetParam().parameters; }
  Kind kind() const { return kind_of(parameters()); }
  Path path() const { return GetParam().path; }
  // The one-call route through compute; tests that use Accumulator compare against it, so the two
  // interfaces check each other.
  std::uint32_t crc_of(const std::string& data) const {
    return compute(kind(), bytes_of(data), path());
  }
  // The word-wise kinds take whole words.
  std::size_t whole(std::size_t size) const { return parameters().words ? size & ~std::size_t{3} : size; }
};

// The catalogue's check value, the CRC of "123456789"; the word-wise kinds,
// which take no 9 bytes, the STM32 CRC unit's value for the word 12345678.
TEST_P(CrcPathTest, GivesTheCheckValue) {
  struct Check {
    std::string data;
    std::uint32_t value;
  };
  const std::string name = parameters().name;
  // The first matching prefix wins, so "crc32-mpeg2" has to come before "crc32", which it also
  // begins with. Every name that matches none of the prefixes is held to the last value, so a new
  // family needs a branch of its own.
  const Check check = name.starts_with("crc32-mpeg2") ? Check{"123456789", 0x0376E6E7}
                      : name.starts_with("crc32")     ? Check{"123456789", 0xCBF43926}
                      : name.starts_with("stm32")     ? Check{"\x78\x56\x34\x12", 0xDF8A8A2B}
                      : name.starts_with("crc16-xmodem")  ? Check{"123456789", 0x31C3}
                      : name.starts_with("crc16-ibm3740") ? Check{"123456789", 0x29B1}
                                                          : Check{"123456789", 0xBB3D};
  // The reference is checked too, because the random-data test relies on it.
  EXPECT_EQ(bitwise_crc(parameters(), check.data), check.value);
  EXPECT_EQ(crc_of(check.data), check.value);
}

TEST_P(CrcPathTest, StoresTheValueInItsByteOrder) {
  Accumulator accumulator(kind(), path());
  // Eight bytes are two whole words, so the word-wise kinds can take them as well.
  accumulator.update(bytes_of("12345678"));
  const std::uint32_t value = accumulator.value();
  const Bytes bytes = accumulator.bytes();
  // Fatal, because the shifts below are worked out from this size.
  ASSERT_EQ(bytes.size, static_cast<std::size_t>(parameters().width / 8));
  std::uint32_t read = 0;
  for (std::size_t i = 0; i < bytes.size; ++i) {
    // For two bytes the shifts are 8 then 0 when big-endian, and 0 then 8 when little-endian.
    const std::size_t shift = 8 * (parameters().big_endian ? bytes.size - 1 - i : i);
    read |= std::uint32_t{bytes.data[i]} << shift;
  }
  EXPECT_EQ(read, value);
}

// Every length up to 300 from every start within 16 bytes, and a few long
// runs, as the bit-by-bit register has them.
TEST_P(CrcPathTest, MatchesTheBitwiseRegisterOnRandomData) {
  // The longest piece below is 1 MiB from offset 3; the 64 spare bytes keep substr from cutting it
  // short.
  const std::string data = testing::random_bytes((1 << 20) + 64, 33);
  for (std::size_t start = 0; start < 16; ++start) {
    // Starts with the empty input. Word-wise kinds step by 4, so each size stays a whole number of
    // words.
    for (std::size_t size = 0; size <= 300; size = whole(size + (parameters().words ? 4 : 1))) {
      const std::string piece = data.substr(start, size);
      ASSERT_EQ(crc_of(piece), bitwise_crc(parameters(), piece))
          << "start " << start << ", size " << size;
    }
  }
  // All three sizes are multiples of 4 and need no rounding for the word-wise kinds.
  for (std::size_t size : {std::size_t{4096 + 12}, std::size_t{65536 + 44}, std::size_t{1} << 20}) {
    const std::string piece = data.substr(3, size);
    EXPECT_EQ(crc_of(piece), bitwise_crc(parameters(), piece)) << "size " << size;
  }
}

// Blocks of any size, words split across them included, give the CRC of
// their bytes run together.
TEST_P(CrcPathTest, BlocksGiveTheCrcOfTheWhole) {
  const std::string data = testing::random_bytes(20000, 7);
  const std::uint32_t whole_crc = crc_of(data);
  for (std::size_t step : {1, 3, 5, 64, 67, 1000, 4099}) {
    Accumulator accumulator(kind(), path());
    // An empty block ahead of the data must leave the result unchanged.
    accumulator.update({});
    std::size_t at = 0;
    for (std::size_t block = 0; at < data.size(); ++block) {
      // Sizes vary from block to block: a step of 3 gives 3, 6, 9, 12, 15 and round again, while
      // 4099 gives 4099, 8198, then 12297 % 9000 = 3297. The minimum cuts the last block to what
      // is left.
      const std::size_t size = std::min(data.size() - at, (step * (block % 5 + 1)) % 9000);
      accumulator.update(bytes_of(data.substr(at, size)));
      at += size;
    }
    // Holds for the word-wise kinds because 20000 is a multiple of 4, however the blocks split the
    // words.
    EXPECT_TRUE(accumulator.whole_words());
    EXPECT_EQ(accumulator.value(), whole_crc) << "blocks of " << step;
    EXPECT_EQ(accumulator.size(), data.size());
  }
}

// Parts run apart and appended in order give the CRC of the whole.
TEST_P(CrcPathTest, AppendedPartsGiveTheCrcOfTheWhole) {
  const std::string data = testing::random_bytes(100000, 11);
  const std::uint32_t whole_crc = crc_of(data);
  for (std::size_t parts : {1, 2, 3, 7}) {
    // Cut at whole words, one part empty.
    const std::size_t part_size = whole(data.size() / parts);
    Accumulator joined(kind(), path());
    Accumulator empty(kind(), path());
    joined.append(empty);
    for (std::size_t part = 0; part < parts; ++part) {
      const std::size_t at = part * part_size;
      // The last part takes the remainder. With 7 parts of a word-wise kind, 100000 / 7 = 14285 is
      // rounded down to 14284, and the last part has 100000 - 6 * 14284 = 14296 bytes.
      const std::size_t size = part + 1 == parts ? data.size() - at : part_size;
      Accumulator accumulator(kind(), path());
      accumulator.update(bytes_of(data.substr(at, size)));
      joined.append(accumulator);
    }
    EXPECT_EQ(joined.value(), whole_crc) << parts << " parts";
    EXPECT_EQ(joined.size(), data.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrcPathTest, ::testing::ValuesIn(path_cases()), case_name);

TEST(CrcKindTest, NamesReadBackAndNothingElseIsAKind) {
  for (Kind kind : all_kinds) EXPECT_EQ(kind_named(name_of(kind)), kind) << name_of(kind);
  // Near misses: a missing suffix, wrong case, a trailing space, an underscore for the hyphen.
  for (const char* name : {"", "crc32", "CRC32-LE", "crc32-le ", "crc32_le", "stm32", "crc16-le"}) {
    EXPECT_FALSE(kind_named(name)) << name;
  }
  EXPECT_TRUE(reads_words(Kind::stm32_le));
  EXPECT_TRUE(reads_words(Kind::stm32_be));
  EXPECT_FALSE(reads_words(Kind::crc32_mpeg2_le));
}

TEST(CrcKindTest, WordWiseKindsKeepAnUnfinishedWordApart) {
  Accumulator accumulator(Kind::stm32_le);
  // One word arrives as 2 + 1 + 1 bytes; only the fourth byte completes it, and the value is read
  // only then.
  accumulator.update(bytes_of("\x78\x56"));
  EXPECT_FALSE(accumulator.whole_words());
  accumulator.update(bytes_of("\x34"));
  EXPECT_FALSE(accumulator.whole_words());
  accumulator.update(bytes_of("\x12"));
  EXPECT_TRUE(accumulator.whole_words());
  EXPECT_EQ(accumulator.value(), 0xDF8A8A2Bu);
}

// Other programs' CRCs of the same random bytes, on every path.
struct Peer {
  std::string program;  // run with the data file's name at the end
  std::vector<std::string> arguments;
  std::string package;
};

// Each output line is a name and a zero-padded hex value. Printed digits run from the most
// significant down, which is the order of the big-endian kinds' bytes. The second argument of
// crc_hqx is the starting value, the only difference between its two lines.
std::string python_crcs() {
  return "import sys, zlib, binascii\n"
         "data = open(sys.argv[1], 'rb').read()\n"
         "print('crc32-be %08x' % zlib.crc32(data))\n"
         "print('crc16-xmodem-be %04x' % binascii.crc_hqx(data, 0))\n"
         "print('crc16-ibm3740-be %04x' % binascii.crc_hqx(data, 0xffff))\n";
}

// Two lower-case digits per byte in storage order, leading zeros kept: 0x0A gives "0a", as
// Python's %x formats write it.
std::string hex_of(std::span<const unsigned char> bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    static const char digits[] = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// For an unknown name the returned text can never equal a hex value, so the caller's comparison
// fails and shows the name.
std::string bytes_of_kind(const std::string& name, const std::string& data, Path path) {
  const std::optional<Kind> kind = kind_named(name);
  if (!kind) return "no kind " + name;
  Accumulator accumulator(*kind, path);
  accumulator.update(bytes_of(data));
  return hex_of(accumulator.bytes().view());
}

// An unknown name still yields one path; with an empty list the callers' loops would compare
// nothing and pass.
std::vector<Path> paths_of(const std::string& name) {
  std::vector<Path> paths = {Path::portable};
  if (const std::optional<Kind> kind = kind_named(name); kind && has_accelerated_path(*kind)) {
    paths.push_back(Path::accelerated);
  }
  return paths;
}

TEST(CrcPeerTest, SameAsPythonsZlibAndBinascii) {
  const std::string python = "/usr/bin/python3";
  ASSERT_TRUE(testing::file_exists(python)) << "python3 not found: install the Debian package python3";
  ScratchDirectory scratch;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{200},
                           std::size_t{65537}}) {
    const std::string data = testing::random_bytes(size, static_cast<unsigned>(size) + 1);
    testing::write_file(scratch / "data.bin", data);
    const ChildResult result = testing::run_program(python, {"-c", python_crcs(), scratch / "data.bin"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string name, value;
    int compared = 0;
    while (lines >> name >> value) {
      for (Path path : paths_of(name)) {
        EXPECT_EQ(bytes_of_kind(name, data, path), value) << name << ", " << size << " bytes";
      }
      ++compared;
    }
    // Without this count, empty or cut-off output would end the loop early and pass.
    EXPECT_EQ(compared, 3) << result.out;
  }
}

// srec_cat's filters on the same bytes, read from its binary output at the
// address where it placed the value. Its 16-bit CRCs are augmented by
// default: XMODEM is -xmodem, IBM-3740 its -broken seed, ARC the IBM
// polynomial least significant bit first from zero. It has no MPEG-2.
TEST(CrcPeerTest, SameAsSrecCatsFilters) {
  const std::string srec_cat = testing::find_on_path("srec_cat");
  ASSERT_FALSE(srec_cat.empty()) << "srec_cat not found: install the Debian package srecord";
  struct Filter {
    std::string kind;
    std::vector<std::string> filter;  // the address follows the filter's name
  };
  const std::vector<Filter> filters = {
      {"crc32-le", {"-crc32-l-e"}},
      {"crc32-be", {"-crc32-b-e"}},
      {"stm32-le", {"-stm32-l-e"}},
      {"stm32-be", {"-stm32-b-e"}},
      {"crc16-xmodem-le", {"-crc16-l-e", "-xmodem"}},
      {"crc16-xmodem-be", {"-crc16-b-e", "-xmodem"}},
      {"crc16-ibm3740-le", {"-crc16-l-e", "-broken"}},
      {"crc16-ibm3740-be", {"-crc16-b-e", "-broken"}},
      {"crc16-arc-le", {"-crc16-l-e", "-poly", "ibm", "-least-to-most", "-xmodem"}},
      {"crc16-arc-be", {"-crc16-b-e", "-poly", "ibm", "-least-to-most", "-xmodem"}},
  };
  ScratchDirectory scratch;
  // Multiples of 4, as the stm32 filters work on whole words.
  for (std::size_t size : {std::size_t{4}, std::size_t{256}, std::size_t{4100}}) {
    const std::string data = testing::random_bytes(size, static_cast<unsigned>(size) + 5);
    testing::write_file(scratch / "data.bin", data);
    // The data fills addresses 0 to size - 1, so the CRC goes directly behind it.
    const std::string at = std::to_string(size);
    for (const Filter& filter : filters) {
      std::vector<std::string> arguments = {scratch / "data.bin", "-binary", filter.filter[0], at};
      arguments.insert(arguments.end(), filter.filter.begin() + 1, filter.filter.end());
      // The crop drops the data and keeps what lies from the CRC's address on; the negative offset
      // then moves it to address 0. For 256 bytes, a CRC at 256 lands at 0, so the binary output
      // holds the CRC alone, with no fill before it.
      for (const char* argument : {"-crop", at.c_str(), "0x100000", "-offset", "-", at.c_str(),
                                   "-o", "-", "-binary"}) {
        arguments.push_back(argument);
      }
      const ChildResult result = testing::run_program(srec_cat, arguments);
      ASSERT_EQ(result.exit_status, 0) << result.err;
      for (Path path : paths_of(filter.kind)) {
        EXPECT_EQ(bytes_of_kind(filter.kind, data, path),
                  hex_of(bytes_of(result.out)))
            << filter.kind << ", " << size << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::crc
