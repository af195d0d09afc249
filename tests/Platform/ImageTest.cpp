/*
 * Checks how an image's display size is limited and which pixel buffers an image accepts. One
 * table drives sizeWithMaxWidth directly, and the Image tests then apply the same rule through
 * setSizeWithMaxWidth, which changes the display size and leaves the pixel dimensions alone.
 * Copies share one pixel buffer but keep separate display sizes. A second table passes dimensions
 * and buffer lengths that do not fit together, or are not positive, and expects an image with no
 * pixels and zero size.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Platform/Image.h"

namespace quillet {
namespace {

// A limit that is zero, negative or NaN means no limit in that direction; expected is the size
// after both steps.
struct SizeCase {
  const char* name;
  Size size;
  float maxWidth;
  float maxHeight;
  Size expected;
};

class SizeWithMaxWidthTest : public testing::TestWithParam<SizeCase> {};

// EXPECT_DOUBLE_EQ allows a few units in the last place, so a scaled value such as 12.8 need not
// be bit-exact.
TEST_P(SizeWithMaxWidthTest, ShrinksWidthFirstThenHeight) {
  const SizeCase& c = GetParam();
  Size result = sizeWithMaxWidth(c.size, c.maxWidth, c.maxHeight);
  EXPECT_DOUBLE_EQ(result.width, c.expected.width);
  EXPECT_DOUBLE_EQ(result.height, c.expected.height);
}

// Every ordered comparison with NaN is false, so a check written as "limit <= 0 means none" would
// let it through as a real limit.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// In HeightLimitOnly the width step is skipped, then 22/32 = 0.6875 scales 64 to 44. In
// TallOnlyHeightApplies the width 10 is already under 20, and halving the height from 40 to 20
// halves the width to 5. An image of size zero must come out as zero, not as the NaN that 0/0
// would give. The names become parts of test names, so they must be unique and contain no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SizeWithMaxWidthTest,
                         testing::Values(SizeCase{"HeightLimitOnly", {64, 32}, 0, 22, {44, 22}},
                                         SizeCase{"WidthThenFits", {100, 10}, 50, 22, {50, 5}},
                                         SizeCase{"SmallKeepsSize", {16, 16}, 0, 22, {16, 16}},
                                         SizeCase{"SmallUnderBoth", {16, 16}, 50, 22, {16, 16}},
                                         SizeCase{"WidthOnly", {32, 20}, 16, 0, {16, 10}},
                                         // After the width step the height is 10, which the height step then
                                         // takes to 8: the width ends below the limit, at 12.8.
                                         SizeCase{"WidthThenHeight", {32, 20}, 16, 8, {12.8, 8}},
                                         SizeCase{"TallOnlyHeightApplies", {10, 40}, 20, 20, {5, 20}},
                                         SizeCase{"BothStepsSquare", {40, 40}, 20, 10, {10, 10}},
                                         SizeCase{"EqualToLimits", {22, 22}, 22, 22, {22, 22}},
                                         SizeCase{"NegativeIsNoLimit", {32, 20}, -1, -5, {32, 20}},
                                         SizeCase{"NaNIsNoLimit", {32, 20}, kNaN, kNaN, {32, 20}},
                                         SizeCase{"EmptyImage", {0, 0}, 16, 16, {0, 0}}),
                         [](const testing::TestParamInfo<SizeCase>& p) { return std::string(p.param.name); });

TEST(ImageTest, DisplaySizeStartsAsPixelSizeAndShrinksFromTheCurrentSize) {
  Image image(64, 32, std::vector<uint8_t>(64 * 32 * 4, 7), "/tmp/x.png");
  EXPECT_EQ(image.pixelWidth(), 64);
  EXPECT_EQ(image.pixelHeight(), 32);
  EXPECT_EQ(image.size(), (Size{64, 32}));
  EXPECT_EQ(image.source(), "/tmp/x.png");

  image.setSizeWithMaxWidth(0, 22);
  EXPECT_EQ(image.size(), (Size{44, 22}));
  // A second call works on the display size, not the pixel size.
  image.setSizeWithMaxWidth(22, 0);
  EXPECT_EQ(image.size(), (Size{22, 11}));
  EXPECT_EQ(image.pixelWidth(), 64);  // pixels are never resampled
  EXPECT_EQ(image.rgba().size(), 64u * 32u * 4u);
}

TEST(ImageTest, CopiesShareThePixelsButNotTheDisplaySize) {
  Image original(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  Image copy = original;
  copy.setSize(Size{1, 0.5});
  EXPECT_EQ(original.size(), (Size{2, 1}));
  // Equal addresses prove one shared buffer; equal contents would also hold for a deep copy.
  EXPECT_EQ(&copy.rgba(), &original.rgba());
}

struct BadPixelsCase {
  const char* name;
  int width;
  int height;
  size_t bytes;
};

class ImageBadPixelsTest : public testing::TestWithParam<BadPixelsCase> {};

TEST_P(ImageBadPixelsTest, BecomesAnEmptyImage) {
  const BadPixelsCase& c = GetParam();
  Image image(c.width, c.height, std::vector<uint8_t>(c.bytes, 0));
  EXPECT_EQ(image.pixelWidth(), 0);
  EXPECT_EQ(image.pixelHeight(), 0);
  EXPECT_TRUE(image.rgba().empty());
  EXPECT_EQ(image.size(), (Size{0, 0}));
}

// A 2 by 2 image needs 16 bytes, so 15 and 17 miss by one on either side. For -2 by -2 the product
// is 16 and matches the buffer, so only a check of the sign can reject it. ZeroHeight also
// matches, with 0 bytes, yet its width must become 0 too. For Huge the true product is 2^34, which
// is 0 in 32 bits and would equal the empty buffer.
INSTANTIATE_TEST_SUITE_P(Cases, ImageBadPixelsTest,
                         testing::Values(BadPixelsCase{"TooFew", 2, 2, 15}, BadPixelsCase{"TooMany", 2, 2, 17},
                                         BadPixelsCase{"NegativeWidth", -2, -2, 16},
                                         BadPixelsCase{"ZeroHeight", 4, 0, 0},
                                         // width × height × 4 overflows a 32-bit int; must not wrap to a match
                                         BadPixelsCase{"Huge", 65536, 65536, 0}),
                         [](const testing::TestParamInfo<BadPixelsCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillet
