// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "image/crc_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bitwise_crc.h"
#include "support/scratch.h"

namespace kestrin::image {
namespace {

using testing::bitwise_crc_bytes;
using testing::crc_parameters;

// Places CRCs into images built in memory and compares the stored bytes with a separate bitwise
// calculation, or the refusal with the expected one. An image refers to its file data by index, so
// the list of files has to go along with it wherever bytes are read. Requests run one after
// another, each taking over the image and the CRCs placed before it, because a later CRC must not
// disturb an earlier one. The last test leaves placement out and computes the CRC of a large range
// with several thread counts.
class MemoryFile : public RandomAccess {
 public:
  explicit MemoryFile(std::string bytes, bool fails = false)
      : bytes_(std::move(bytes)), fails_(fails) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    // A read that would pass the end fails as a whole and leaves the buffer untouched, so a wrong
    // offset shows up as a read failure and not as short data.
    if (fails_ || offset + into.size() > bytes_.size()) return false;
    std::copy_n(bytes_.data() + offset, into.size(), reinterpret_cast<char*>(into.data()));
    return true;
  }

 private:
  std::string bytes_;
  bool fails_;
};

// Two inputs: file 0 of 0x100 bytes, file 1 of 0x40.
struct Inputs {
  MemoryFile boot{testing::random_bytes(0x100, 1)};
  MemoryFile application{testing::random_bytes(0x40, 2)};
  // The position in this vector is the file number that extents and failures use. The pointers
  // lead to the members above, so a copy of the struct would still point into the original.
  std::vector<RandomAccess*> files{&boot, &application};
};

// An extent starts with file number and address and ends with the length: {1, 0x1000, 0, 0x40}
// puts 0x40 bytes of file 1 at 0x1000. If the extents cannot be placed, the result is an empty
// image, and the test fails at its later checks.
Image image_of(std::vector<Extent> extents) {
  auto placed = place_extents(extents);
  return std::holds_alternative<Image>(placed) ? std::get<Image>(placed) : Image{};
}

std::string bytes_at(const Image& image, std::span<RandomAccess* const> files,
                     std::uint64_t address, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // A result that converts to true means a failed read. The check is not fatal, so the function
  // still returns a string of the requested size.
  EXPECT_FALSE(read_bytes(image, files, address, bytes, 0));
  return std::string(bytes.begin(), bytes.end());
}

// An unknown name falls back to crc32_le, which lets the call stand directly inside a request
// without unwrapping an optional.
crc::Kind kind(const char* name) { return crc::kind_named(name).value_or(crc::Kind::crc32_le); }

// Places the requests in order; the image, or the first refusal.
std::variant<Image, CrcRefusal> placed(Image image, const std::vector<CrcRequest>& requests,
                                       std::span<RandomAccess* const> files,
                                       unsigned threads = 1) {
  std::vector<PlacedCrc> earlier;
  for (const CrcRequest& request : requests) {
    // The image is moved in and comes back only inside CrcPlaced, so after a refusal there is
    // nothing left to go on with.
    auto result = place_crc(std::move(image), request, earlier, files, threads);
    if (auto* refusal = std::get_if<CrcRefusal>(&result)) return *refusal;
    if (std::holds_alternative<ReadFailure>(result)) {
      // ASSERT macros need a function that returns void. This records the failure and lets the
      // caller carry on with an empty image.
      ADD_FAILURE() << "read failed";
      return Image{};
    }
    auto& done = std::get<CrcPlaced>(result);
    image = std::move(done.image);
    earlier.push_back(done.crc);
  }
  return image;
}

// The flash from 0 to 0x400 filled with FF behind the boot code, its last
// four bytes the CRC-32 of the rest.
TEST(CrcPlacementTest, CrcInTheLastBytesOfAFilledFlash) {
  Inputs inputs;
  // The file's bytes at 0 to 0x100 stay, and the fill takes 0x100 to 0x400. The CRC may later
  // replace fill, but not file data.
  const Image flash = fill_range(image_of({{0, 0, 0, 0x100}}), 0, 0x400, 0xFF);
  // A request gives kind, address, and the range's begin and exclusive end. The range stops at
  // 0x3FC, where the CRC starts, so the CRC does not cover itself.
  const auto result =
      placed(flash, {{kind("crc32-le"), 0x3FC, 0, 0x3FC}}, inputs.files);
  ASSERT_TRUE(std::holds_alternative<Image>(result));
  const Image& image = std::get<Image>(result);
  // The four CRC bytes replace fill, so the image stays in one piece and still ends at 0x3FC + 4 =
  // 0x400.
  EXPECT_EQ(image.runs().size(), 1u);
  EXPECT_EQ(image.end(), 0x400u);
  const std::string covered = bytes_at(image, inputs.files, 0, 0x3FC);
  EXPECT_EQ(covered.substr(0x100), std::string(0x2FC, '\xFF'));
  EXPECT_EQ(bytes_at(image, inputs.files, 0x3FC, 4),
            bitwise_crc_bytes(crc_parameters("crc32-le"), covered));
}

// A header in front of the application holds the application's CRC.
TEST(CrcPlacementTest, CrcInAHeaderInFrontOfTheData) {
  Inputs inputs;
  // With no end given, the range runs to the end of the data, 0x1040. The CRC fills 0xFFC to
  // 0x1000 and so touches the application, which makes one run.
  const auto result = placed(image_of({{1, 0x1000, 0, 0x40}}),
                             {{kind("crc32-be"), 0xFFC, 0x1000, std::nullopt}}, inputs.files);
  ASSERT_TRUE(std::holds_alternative<Image>(result));
  const Image& image = std::get<Image>(result);
  EXPECT_EQ(image.runs().size(), 1u);
  EXPECT_EQ(bytes_at(image, inputs.files, 0xFFC, 4),
            bitwise_crc_bytes(crc_parameters("crc32-be"), bytes_at(image, inputs.files, 0x1000, 0x40)));
}

// @end and the default range, twice: the second CRC goes behind the first
// and covers it.
TEST(CrcPlacementTest, AtTheEndOverEverythingBefore) {
  Inputs inputs;
  const auto result = placed(image_of({{0, 0x20, 0, 0x100}}),
                             {{kind("crc16-xmodem-be"), std::nullopt, std::nullopt, std::nullopt},
                              {kind("crc32-mpeg2-le"), std::nullopt, std::nullopt, std::nullopt}},
                             inputs.files);
  ASSERT_TRUE(std::holds_alternative<Image>(result));
  const Image& image = std::get<Image>(result);
  // The data ends at 0x120, the two-byte CRC takes it to 0x122 and the four-byte one to 0x126. The
  // reads below rely on these positions.
  ASSERT_EQ(image.end(), 0x126u);
  const std::string data = bytes_at(image, inputs.files, 0x20, 0x100);
  const std::string first = bitwise_crc_bytes(crc_parameters("crc16-xmodem-be"), data);
  EXPECT_EQ(bytes_at(image, inputs.files, 0x120, 2), first);
  EXPECT_EQ(bytes_at(image, inputs.files, 0x122, 4),
            bitwise_crc_bytes(crc_parameters("crc32-mpeg2-le"), data + first));
}

struct RefusalCase {
  // Also serves as the test's name suffix, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Where there are two requests, the first has to succeed: placing stops at the first refusal,
  // and the second is the one under test.
  std::vector<CrcRequest> requests;
  CrcRefusal expected;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class CrcRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Over an image of file 0 at 0x100..0x200, fill from 0x200 to 0x300, and
// file 1 at 0x400..0x440.
TEST_P(CrcRefusalTest, NamesTheFirstAddressAtFault) {
  using testing::random_bytes;
  Inputs inputs;
  const Image image = fill_range(image_of({{0, 0x100, 0, 0x100}, {1, 0x400, 0, 0x40}}), 0x200,
                                 0x300, 0xFF);
  const auto result = placed(image, GetParam().requests, inputs.files);
  ASSERT_TRUE(std::holds_alternative<CrcRefusal>(result));
  EXPECT_EQ(std::get<CrcRefusal>(result), GetParam().expected);
}

using Reason = CrcRefusal::Reason;

// The reported address is the first one that breaks the rule, not the start of the request. In
// over_file_data the CRC would take 0x3FE to 0x402; its first two bytes lie in the gap, so 0x400
// in file 1 is named. In over_an_earlier_crc the first CRC holds 0x2F0 to 0x2F4 and the second
// starts inside it. In in_an_earlier_range the bytes at 0x2F0 are free fill, but the first CRC
// already covers them. words_not_whole reports a length: 0x1FE - 0x100 = 0xFE, which 4 does not
// divide.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CrcRefusalTest,
    ::testing::Values(
        RefusalCase{"gap_in_the_default_range",
                    {{kind("crc32-le"), 0x440, std::nullopt, std::nullopt}},
                    {Reason::gap, 0x300}},
        RefusalCase{"gap_before_the_data",
                    {{kind("crc32-le"), 0x300, 0xF0, 0x200}},
                    {Reason::gap, 0xF0}},
        RefusalCase{"over_file_data",
                    {{kind("crc32-le"), 0x3FE, 0x100, 0x200}},
                    {Reason::over_file_data, 0x400, 1}},
        RefusalCase{"over_file_data_behind_fill",
                    {{kind("crc16-arc-le"), 0x1FF, 0x100, 0x1F0}},
                    {Reason::over_file_data, 0x1FF, 0}},
        RefusalCase{"over_an_earlier_crc",
                    {{kind("crc32-le"), 0x2F0, 0x100, 0x200}, {kind("crc16-arc-be"), 0x2F2, 0x100, 0x200}},
                    {Reason::over_crc, 0x2F2, 0, 0}},
        RefusalCase{"in_its_own_range",
                    {{kind("crc32-le"), 0x2FE, 0x100, 0x300}},
                    {Reason::in_own_range, 0x2FE}},
        RefusalCase{"in_an_earlier_range",
                    {{kind("crc32-le"), 0x2FC, 0x100, 0x2FC}, {kind("crc16-xmodem-le"), 0x2F0, 0x100, 0x200}},
                    {Reason::in_earlier_range, 0x2F0, 0, 0}},
        RefusalCase{"words_not_whole",
                    {{kind("stm32-be"), 0x2FC, 0x100, 0x1FE}},
                    {Reason::not_whole_words, 0xFE}},
        RefusalCase{"range_up_to_the_end_begins_behind_it",
                    {{kind("crc32-le"), 0x10, 0x500, std::nullopt}},
                    {Reason::begins_behind_data, 0x500}},
        RefusalCase{"image_above_the_address",
                    {{kind("crc32-le"), 0x80, std::nullopt, std::nullopt}},
                    {Reason::image_above_address, 0x100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CrcPlacementTest, GapOfOneByteIsRefused) {
  Inputs inputs;
  // File 0 ends at 0x10 and file 1 begins at 0x11, leaving just address 0x10 without data. The
  // range ends at 0x11 + 0x40 = 0x51, so nothing else in it is missing.
  const Image image = image_of({{0, 0, 0, 0x10}, {1, 0x11, 0, 0x40}});
  const auto result = placed(image, {{kind("crc32-le"), 0x60, 0, 0x51}}, inputs.files);
  ASSERT_TRUE(std::holds_alternative<CrcRefusal>(result));
  EXPECT_EQ(std::get<CrcRefusal>(result), (CrcRefusal{CrcRefusal::Reason::gap, 0x10}));
}

TEST(CrcPlacementTest, ReadFailureNamesTheFile) {
  MemoryFile broken(std::string(0x10, 'x'), true);
  std::vector<RandomAccess*> files{&broken};
  // Calls place_crc directly, because the placed helper turns a read failure into a test failure.
  const auto result = place_crc(image_of({{0, 0, 0, 0x10}}), {kind("crc32-le"), 0x10, 0, 0x10}, {},
                                files);
  ASSERT_TRUE(std::holds_alternative<ReadFailure>(result));
  EXPECT_EQ(std::get<ReadFailure>(result).file, 0u);
}

// A range read in parts on several threads, across pieces, on each path,
// gives the CRC of its bytes read in one.
TEST(CrcPlacementTest, PartsOnThreadsAndPathsGiveTheSameCrc) {
  const std::string big = testing::random_bytes(25 << 20, 3);
  MemoryFile file(big);
  std::vector<RandomAccess*> files{&file};
  // Fill lies on both sides of the file, so the range crosses from fill to file data and back. The
  // 13 bytes at the end make the total length leave a remainder of 1 when divided by 4.
  const Image image = fill_range(image_of({{0, 0x1000, 0, big.size()}}), 0, 0x1000 + big.size() + 13, 0x5A);
  // The same bytes put together by hand, so that the expected CRC does not depend on the image
  // code.
  const std::string bytes = std::string(0x1000, '\x5A') + big + std::string(13, '\x5A');
  for (const char* name : {"crc32-le", "stm32-be", "crc16-ibm3740-le"}) {
    // This kind takes whole words of four bytes, so its range is rounded down and leaves out the
    // last byte of fill.
    const std::size_t size = std::string_view(name).starts_with("stm32") ? bytes.size() / 4 * 4
                                                                          : bytes.size();
    // Computed once for each kind, then compared with six runs: two paths times three thread
    // counts.
    const std::uint32_t expected = testing::bitwise_crc(crc_parameters(name), bytes.substr(0, size));
    for (crc::Path path : {crc::Path::portable, crc::Path::accelerated}) {
      for (unsigned threads : {1u, 3u, 4u}) {
        const auto crc = crc_of_range(image, files, kind(name), 0, size, path, threads);
        ASSERT_TRUE(std::holds_alternative<crc::Accumulator>(crc));
        EXPECT_EQ(std::get<crc::Accumulator>(crc).value(), expected) << name << ", " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::image
