// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "image/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/bytes_file.h"

namespace kestrin::image {
namespace {

// Checks how an Image is built from extents, changed by one step at a time and read back as bytes.
// The three small builders make pieces of file, fill or literal bytes, for the input and for the
// expected result alike. place_extents gives either an Image or an Overlap, so its tests first ask
// which one came back. The step tests compare the whole resulting list of pieces, and the last
// test reads through an image over files made from strings.
Piece file(std::size_t number, std::uint64_t address, std::uint64_t length,
           std::uint64_t offset = 0) {
  return {address, length, FromFile{number, offset}};
}
Piece fill(std::uint64_t address, std::uint64_t length, std::uint8_t byte = 0xFF) {
  return {address, length, Fill{byte}};
}
Piece literal(std::uint64_t address, std::vector<std::uint8_t> bytes) {
  // The size is read before the move, which may leave the vector empty.
  const std::uint64_t length = bytes.size();
  return {address, length, Literal{std::move(bytes)}};
}

Image placed(std::vector<Extent> extents) {
  auto result = place_extents(extents);
  EXPECT_TRUE(std::holds_alternative<Image>(result));
  // On an Overlap std::get would throw, so the caller gets an empty Image and its own comparisons
  // still run. ASSERT_TRUE is no choice here because the function returns a value.
  return std::holds_alternative<Image>(result) ? std::get<Image>(result) : Image{};
}

struct OverlapCase {
  const char* name;
  std::vector<Extent> extents;
  // Holds the file that starts first by address, the other file, then the first address both
  // cover, whatever the order of the extents.
  Overlap expected;
};

void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapTest, NamesBothFilesAndTheLowestSharedAddress) {
  const auto result = place_extents(GetParam().extents);
  ASSERT_TRUE(std::holds_alternative<Overlap>(result));
  EXPECT_EQ(std::get<Overlap>(result), GetParam().expected);
}

// An extent is its file, address, offset and length. In one_byte, file 0 covers 0x100 up to and
// including 0x10F, where file 1 begins, so one shared byte is enough. In inside_a_long_one both
// short extents lie in file 0, and 0x1100 is reported although 0x1800 comes earlier in the list.
INSTANTIATE_TEST_SUITE_P(
    Image, OverlapTest,
    ::testing::Values(
        OverlapCase{"one_byte", {{0, 0x100, 0, 0x10}, {1, 0x10F, 0, 4}}, {0, 1, 0x10F}},
        OverlapCase{"given_in_reverse", {{0, 0x108, 0, 0x10}, {1, 0x100, 0, 0x10}}, {1, 0, 0x108}},
        OverlapCase{"inside_a_long_one",
                    {{0, 0x1000, 0, 0x1000}, {1, 0x1800, 0, 1}, {2, 0x1100, 0, 1}},
                    {0, 2, 0x1100}},
        OverlapCase{"same_start", {{0, 0x20, 0, 1}, {1, 0x20, 0, 1}}, {0, 1, 0x20}},
        OverlapCase{"behind_a_short_one",
                    {{0, 0x0, 0, 0x100}, {1, 0x10, 0, 0x10}, {2, 0x30, 0, 0x10}},
                    {0, 1, 0x10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Image, ExtentsInAddressOrderTouchingOnesFormOneRun) {
  // The extents are out of address order, and the one of length 0 must leave no piece behind.
  const Image image = placed({{2, 0x300, 5, 0x10}, {0, 0x100, 0, 0x100}, {1, 0x200, 0, 0x80},
                              {3, 0x400, 0, 0}});
  EXPECT_EQ(image.pieces, (std::vector<Piece>{file(0, 0x100, 0x100), file(1, 0x200, 0x80),
                                              file(2, 0x300, 0x10, 5)}));
  // A run is its start, its end and the half-open range of its pieces. File 0 ends at 0x100 +
  // 0x100, where file 1 begins, so pieces 0 and 1 share a run up to 0x280; the gap before 0x300
  // starts another.
  EXPECT_EQ(image.runs(), (std::vector<image::Run>{{0x100, 0x280, 0, 2}, {0x300, 0x310, 2, 3}}));
  EXPECT_EQ(image.size(), 0x190u);
  EXPECT_FALSE(image.single_file_piece());
  EXPECT_EQ(placed({{0, 0x10, 7, 3}}).single_file_piece(), file(0, 0x10, 3, 7));
}

struct StepCase {
  const char* name;
  std::vector<Piece> before;
  // A plain function pointer, so the lambdas in the table can capture nothing and must spell out
  // their own numbers.
  Image (*step)(Image);
  std::vector<Piece> after;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class StepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepTest, GivesThePieces) {
  EXPECT_EQ(GetParam().step(Image{GetParam().before}).pieces, GetParam().after);
}

// Ends are exclusive and may be 0x100000000, one past the last 32-bit address. Padding to 16
// widens a run at 0x101 to 0x100-0x110 and one at 0x111 to 0x110-0x120; these touch, so a single
// fill of 0xF bytes from 0x102 joins them. Cropping at 0x18 cuts 8 bytes off the front of a file
// piece, so its offset must move as well, from 0x40 to 0x48.
INSTANTIATE_TEST_SUITE_P(
    Image, StepTest,
    ::testing::Values(
        // One piece: the bytes of padded_start and padded_size.
        StepCase{"pad_one_piece", {file(0, 0x1003, 0x1E)},
                 [](Image i) { return pad(std::move(i), 16, 0xAA); },
                 {fill(0x1000, 3, 0xAA), file(0, 0x1003, 0x1E), fill(0x1021, 0xF, 0xAA)}},
        StepCase{"pad_aligned_piece_unchanged", {file(0, 0x1000, 0x20)},
                 [](Image i) { return pad(std::move(i), 16, 0xAA); }, {file(0, 0x1000, 0x20)}},
        StepCase{"pad_runs_that_meet_join", {file(0, 0x100, 5), file(1, 0x10A, 2)},
                 [](Image i) { return pad(std::move(i), 16, 0); },
                 {file(0, 0x100, 5), fill(0x105, 5, 0), file(1, 0x10A, 2),
                  fill(0x10C, 4, 0)}},
        StepCase{"pad_runs_that_touch_after_padding_join", {file(0, 0x101, 1), file(1, 0x111, 1)},
                 [](Image i) { return pad(std::move(i), 16, 0); },
                 {fill(0x100, 1, 0), file(0, 0x101, 1), fill(0x102, 0xF, 0), file(1, 0x111, 1),
                  fill(0x112, 0xE, 0)}},
        StepCase{"pad_runs_apart_stay_apart", {file(0, 0x101, 1), file(1, 0x121, 1)},
                 [](Image i) { return pad(std::move(i), 16, 0); },
                 {fill(0x100, 1, 0), file(0, 0x101, 1), fill(0x102, 0xE, 0), fill(0x120, 1, 0),
                  file(1, 0x121, 1), fill(0x122, 0xE, 0)}},
        StepCase{"pad_up_to_4_gib", {file(0, 0xFFFFFFF0, 8)},
                 [](Image i) { return pad(std::move(i), 16, 0xFF); },
                 {file(0, 0xFFFFFFF0, 8), fill(0xFFFFFFF8, 8)}},
        StepCase{"fill_range_gaps_and_flash_end", {file(0, 0x10, 0x10), file(1, 0x30, 0x10)},
                 [](Image i) { return fill_range(std::move(i), 0x0, 0x50, 0xEE); },
                 {fill(0, 0x10, 0xEE), file(0, 0x10, 0x10), fill(0x20, 0x10, 0xEE),
                  file(1, 0x30, 0x10), fill(0x40, 0x10, 0xEE)}},
        StepCase{"fill_range_to_100000000", {},
                 [](Image i) { return fill_range(std::move(i), 0xFFFFFFFE, 0x100000000, 0); },
                 {fill(0xFFFFFFFE, 2, 0)}},
        StepCase{"fill_range_inside_data_adds_nothing", {file(0, 0x10, 0x10)},
                 [](Image i) { return fill_range(std::move(i), 0x12, 0x18, 0); },
                 {file(0, 0x10, 0x10)}},
        StepCase{"fill_range_empty", {file(0, 0x10, 0x10)},
                 [](Image i) { return fill_range(std::move(i), 0x30, 0x30, 0); },
                 {file(0, 0x10, 0x10)}},
        StepCase{"fill_ranges_overlapping_each_other", {file(0, 0x10, 0x10)},
                 [](Image i) {
                   // The inner call runs first and fills 0x0-0x10 with 1; the file already holds
                   // 0x10-0x20. Of 0x14-0x28 the outer call finds only 0x20-0x28 free, so nothing
                   // placed earlier changes.
                   return fill_range(fill_range(std::move(i), 0x0, 0x18, 1), 0x14, 0x28, 2);
                 },
                 {fill(0, 0x10, 1), file(0, 0x10, 0x10), fill(0x20, 8, 2)}},
        StepCase{"crop_cuts_pieces_at_both_ends",
                 {file(0, 0x10, 0x10, 0x40), fill(0x20, 0x10), literal(0x30, {1, 2, 3, 4})},
                 [](Image i) { return crop(std::move(i), 0x18, 0x32); },
                 {file(0, 0x18, 8, 0x48), fill(0x20, 0x10), literal(0x30, {1, 2})}},
        StepCase{"crop_to_nothing", {file(0, 0x10, 0x10)},
                 [](Image i) { return crop(std::move(i), 0x20, 0x100); }, {}},
        StepCase{"crop_past_4_gib_keeps_all", {file(0, 0xFFFFFF00, 0x100)},
                 [](Image i) { return crop(std::move(i), 0, 0x100000000); },
                 {file(0, 0xFFFFFF00, 0x100)}},
        StepCase{"literal_over_fill", {file(0, 0x0, 0x10), fill(0x10, 0x10)},
                 [](Image i) { return std::get<Image>(place_literal(std::move(i), 0x14, {9, 8})); },
                 {file(0, 0x0, 0x10), fill(0x10, 4), literal(0x14, {9, 8}), fill(0x16, 0xA)}},
        StepCase{"literal_in_a_gap", {file(0, 0x0, 0x10), file(1, 0x20, 0x10)},
                 [](Image i) { return std::get<Image>(place_literal(std::move(i), 0x18, {7})); },
                 {file(0, 0x0, 0x10), literal(0x18, {7}), file(1, 0x20, 0x10)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Image, LiteralOverFileDataIsRefused) {
  // The literal covers 0x1E-0x22 and the file ends at 0x20, so two bytes collide and the lower
  // one, 0x1E, is reported.
  const auto result = place_literal(Image{{file(3, 0x10, 0x10)}}, 0x1E, {1, 2, 3, 4});
  ASSERT_TRUE(std::holds_alternative<Overlap>(result));
  EXPECT_EQ(std::get<Overlap>(result).address, 0x1Eu);
  EXPECT_EQ(std::get<Overlap>(result).first_file, 3u);
}

using Bytes = testing::BytesFile;

TEST(Image, ReadsFilesFillLiteralsAndGaps) {
  Bytes first("abcdefgh");
  Bytes second("XYZ");
  // A piece's file number is the index into this array.
  RandomAccess* files[] = {&first, &second};
  const Image image{{file(0, 0x10, 4, 2), fill(0x14, 2, '-'), file(1, 0x18, 3),
                     literal(0x1B, {'!', '?'})}};
  // 18 bytes, 0x0E up to 0x20: two before the first piece, two at 0x16 and three behind the last
  // piece belong to no piece and read as the gap byte.
  std::vector<std::uint8_t> into(0x20 - 0x0E);
  EXPECT_FALSE(read_bytes(image, files, 0x0E, into, '.'));
  EXPECT_EQ(std::string(into.begin(), into.end()), "..cdef--..XYZ!?...");
  std::vector<std::uint8_t> middle(3);
  EXPECT_FALSE(read_bytes(image, files, 0x13, middle, '.'));
  EXPECT_EQ(std::string(middle.begin(), middle.end()), "f--");
  // Asks for four bytes of a file that holds three, so the read must fail and name file 1.
  const Image past_end{{file(1, 0x0, 4)}};
  std::vector<std::uint8_t> four(4);
  const auto failure = read_bytes(past_end, files, 0, four);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->file, 1u);
}

}  // namespace
}  // namespace kestrin::image
