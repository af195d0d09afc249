// The status item's icon pixmaps: drawn titles and scaled images.
#include <algorithm>

#include <gtest/gtest.h>

#include "Platform/desktop/TitleIcon.h"

namespace quillet::desktop {
namespace {

bool anyVisible(const IconPixmap& pixmap) {
  for (size_t i = 0; i < pixmap.argb.size(); i += 4) {
    if (pixmap.argb[i] != 0) {
      return true;
    }
  }
  return false;
}

bool hasLightAndDarkPixels(const IconPixmap& pixmap) {
  bool light = false;
  bool dark = false;
  for (size_t i = 0; i < pixmap.argb.size(); i += 4) {
    if (pixmap.argb[i] > 200) {
      const int sum = pixmap.argb[i + 1] + pixmap.argb[i + 2] + pixmap.argb[i + 3];
      light = light || sum > 600;
      dark = dark || sum < 150;
    }
  }
  return light && dark;
}

TEST(TitleIconTest, TitleIsDrawnAtEveryHeightAsWideAsItsText) {
  const std::vector<IconPixmap> shortTitle = titlePixmaps("Hi", std::nullopt);
  const std::vector<IconPixmap> longerTitle = titlePixmaps("Hi there, a longer one", std::nullopt);
  ASSERT_EQ(shortTitle.size(), kTitleIconHeights.size());
  ASSERT_EQ(longerTitle.size(), kTitleIconHeights.size());
  for (size_t i = 0; i < shortTitle.size(); ++i) {
    SCOPED_TRACE(kTitleIconHeights[i]);
    const IconPixmap& pixmap = shortTitle[i];
    EXPECT_EQ(pixmap.height, kTitleIconHeights[i]);
    EXPECT_GT(pixmap.width, 1);
    EXPECT_EQ(pixmap.argb.size(), static_cast<size_t>(pixmap.width) * pixmap.height * 4);
    EXPECT_TRUE(anyVisible(pixmap));
    // White text with a dark outline reads on any panel.
    EXPECT_TRUE(hasLightAndDarkPixels(pixmap));
    EXPECT_GT(longerTitle[i].width, pixmap.width);
    EXPECT_LE(longerTitle[i].width, kTitleIconMaxAspect * pixmap.height);
  }
}

TEST(TitleIconTest, VeryLongTitlesAreCappedAndEmptyOnesAreNotDrawn) {
  const std::vector<IconPixmap> pixmaps = titlePixmaps(std::string(500, 'W'), std::nullopt);
  ASSERT_FALSE(pixmaps.empty());
  for (const IconPixmap& pixmap : pixmaps) {
    EXPECT_EQ(pixmap.width, kTitleIconMaxAspect * pixmap.height);
  }
  EXPECT_TRUE(titlePixmaps("", std::nullopt).empty());
  EXPECT_TRUE(titlePixmaps("x", StyledText{}).empty());  // the styled title wins, and it is empty
  EXPECT_TRUE(titlePixmaps("bad \xff", std::nullopt).empty());
}

TEST(TitleIconTest, StyledTitleKeepsItsColourButNotItsSize) {
  StyledText styled;
  styled.runs.resize(1);
  styled.runs[0].text = "Red";
  styled.runs[0].color = TextColor{1, 0, 0, 1};
  styled.runs[0].fontSize = 200;
  const std::vector<IconPixmap> pixmaps = titlePixmaps("", styled);
  ASSERT_EQ(pixmaps.size(), kTitleIconHeights.size());
  const IconPixmap& big = pixmaps.back();
  EXPECT_LE(big.width, kTitleIconMaxAspect * big.height);
  EXPECT_LT(big.width, 4 * big.height);  // three letters at the icon's size, not at 200 points
  bool red = false;
  for (size_t i = 0; i < big.argb.size(); i += 4) {
    red = red || (big.argb[i] == 255 && big.argb[i + 1] > 200 && big.argb[i + 2] < 60 && big.argb[i + 3] < 60);
  }
  EXPECT_TRUE(red);
}

TEST(TitleIconTest, ImageIsScaledToItsDisplaySizeAndTwiceThatKeepingTheAspect) {
  // 64 × 32 pixels, left half red, right half blue, opaque.
  std::vector<uint8_t> rgba(64 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* pixel = &rgba[(y * 64 + x) * 4];
      pixel[x < 32 ? 0 : 2] = 255;
      pixel[3] = 255;
    }
  }
  Image image(64, 32, rgba);
  image.setSize(Size{24, 12});
  std::vector<IconPixmap> pixmaps = imagePixmaps(image);
  ASSERT_EQ(pixmaps.size(), 2U);
  EXPECT_EQ(pixmaps[0].width, 24);
  EXPECT_EQ(pixmaps[0].height, 12);
  EXPECT_EQ(pixmaps[1].width, 48);
  EXPECT_EQ(pixmaps[1].height, 24);
  // Network byte order: A, R, G, B.
  const uint8_t* first = pixmaps[0].argb.data();
  EXPECT_EQ(first[0], 255);
  EXPECT_EQ(first[1], 255);
  EXPECT_EQ(first[3], 0);
  const uint8_t* last = &pixmaps[0].argb[pixmaps[0].argb.size() - 4];
  EXPECT_EQ(last[1], 0);
  EXPECT_EQ(last[3], 255);

  // At its own pixel size there is nothing finer to offer.
  image.setSize(Size{64, 32});
  pixmaps = imagePixmaps(image);
  ASSERT_EQ(pixmaps.size(), 1U);
  EXPECT_EQ(pixmaps[0].argb.size(), 64U * 32 * 4);
}

TEST(TitleIconTest, DegenerateImagesGiveNoPixmaps) {
  EXPECT_TRUE(imagePixmaps(Image(0, 0, {})).empty());
  Image image(2, 2, std::vector<uint8_t>(16, 255));
  image.setSize(Size{0, 10});
  EXPECT_TRUE(imagePixmaps(image).empty());
  image.setSize(Size{1e9, 1e9});
  std::vector<IconPixmap> huge = imagePixmaps(image);
  ASSERT_FALSE(huge.empty());
  EXPECT_LE(huge[0].width, kImageIconMaxSide);
  const IconPixmap empty = emptyPixmap();
  EXPECT_EQ(empty.width, 1);
  EXPECT_EQ(empty.argb, std::vector<uint8_t>(4, 0));
}

}  // namespace
}  // namespace quillet::desktop
