// The status item's icon pixmaps: drawn titles and scaled images.
#include <algorithm>

#include <gtest/gtest.h>

#include "Platform/desktop/TitleIcon.h"

namespace quillet::desktop {
namespace {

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

// Opaque rows of the pixmap that hold ink, top to bottom.
std::vector<int> inkedRows(const IconPixmap& pixmap) {
  std::vector<int> rows;
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      if (pixmap.argb[(static_cast<size_t>(y) * pixmap.width + x) * 4] > 200) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

TEST(TitleIconTest, TitleIsDrawnIntoASquareAtEverySide) {
  // Panels fit any icon into a square: a wider one would be shrunk until the text is a smudge.
  for (const char* title : {"Hi", "09:41", "Hi there, a longer one"}) {
    SCOPED_TRACE(title);
    const std::vector<IconPixmap> pixmaps = titlePixmaps(title, std::nullopt);
    ASSERT_EQ(pixmaps.size(), kTitleIconSides.size());
    for (size_t i = 0; i < pixmaps.size(); ++i) {
      SCOPED_TRACE(kTitleIconSides[i]);
      const IconPixmap& pixmap = pixmaps[i];
      EXPECT_EQ(pixmap.width, kTitleIconSides[i]);
      EXPECT_EQ(pixmap.height, kTitleIconSides[i]);
      EXPECT_EQ(pixmap.argb.size(), static_cast<size_t>(pixmap.width) * pixmap.height * 4);
      EXPECT_FALSE(inkedRows(pixmap).empty());
      // White text with a dark outline reads on any panel (below 22 pixels, strokes are too thin for a pixel
      // of pure white).
      if (pixmap.width >= 22) {
        EXPECT_TRUE(hasLightAndDarkPixels(pixmap));
      }
    }
  }
}

TEST(TitleIconTest, ShortTitlesTakeOneOrTwoLinesAndLongOnesAreCut) {
  const struct {
    const char* title;
    int side;
    std::vector<std::string> lines;
    bool cut;
  } cases[] = {
      {"42", 22, {"42"}, false},
      {"OK", 16, {"OK"}, false},
      {"09:41", 22, {"09:", "41"}, false},
      {"09:41", 32, {"09:", "41"}, false},
      {"Mail 3", 22, {"Mail", "3"}, false},
      {"Hi you", 32, {"Hi", "you"}, false},
      {"09\n41", 22, {"09", "41"}, false},  // a line break is a space
      {"CPU 42% MEM 3.1G", 22, {}, true},
      {"Wednesday 24 December", 32, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " at " + std::to_string(c.side));
    const TitleLayout layout = titleLayout(c.title, c.side);
    EXPECT_EQ(layout.cut, c.cut);
    if (c.cut) {
      // The legible size, on the two lines that fit.
      EXPECT_EQ(layout.lines.size(), 2U);
      EXPECT_GE(layout.fontPixels, 6);
    } else {
      EXPECT_EQ(layout.lines, c.lines);
      EXPECT_GE(layout.fontPixels, c.side * 0.29);
    }
  }
}

TEST(TitleIconTest, TwoLinesFillTheSquareAndOneLineSitsInItsMiddle) {
  auto atSide = [](const std::vector<IconPixmap>& pixmaps, int side) {
    auto found = std::find_if(pixmaps.begin(), pixmaps.end(), [side](const IconPixmap& p) { return p.width == side; });
    return found != pixmaps.end() ? *found : IconPixmap{};
  };
  const IconPixmap clock = atSide(titlePixmaps("09:41", std::nullopt), 22);
  const std::vector<int> clockRows = inkedRows(clock);
  ASSERT_FALSE(clockRows.empty());
  EXPECT_LE(clockRows.front(), 4);
  EXPECT_GE(clockRows.back(), 17);
  const IconPixmap word = atSide(titlePixmaps("42", std::nullopt), 22);
  const std::vector<int> wordRows = inkedRows(word);
  ASSERT_FALSE(wordRows.empty());
  EXPECT_NEAR((wordRows.front() + wordRows.back()) / 2.0, 10.5, 2.5);
}

TEST(TitleIconTest, EmptyOrInvalidTitlesAreNotDrawnAndVeryLongOnesAreCut) {
  const std::vector<IconPixmap> pixmaps = titlePixmaps(std::string(500, 'W'), std::nullopt);
  ASSERT_EQ(pixmaps.size(), kTitleIconSides.size());
  EXPECT_EQ(pixmaps.back().width, pixmaps.back().height);
  EXPECT_TRUE(titleLayout(std::string(500, 'W'), 22).cut);
  EXPECT_TRUE(titlePixmaps("", std::nullopt).empty());
  EXPECT_TRUE(titlePixmaps("x", StyledText{}).empty());  // the styled title wins, and it is empty
  EXPECT_TRUE(titlePixmaps("bad \xff", std::nullopt).empty());
  EXPECT_TRUE(titleLayout("bad \xff", 22).lines.empty());
}

TEST(TitleIconTest, StyledTitleKeepsItsColourButNotItsSize) {
  StyledText styled;
  styled.runs.resize(2);
  styled.runs[0].text = "Red ";
  styled.runs[0].color = TextColor{1, 0, 0, 1};
  styled.runs[0].fontSize = 200;
  styled.runs[1].text = "word";
  const std::vector<IconPixmap> pixmaps = titlePixmaps("", styled);
  ASSERT_EQ(pixmaps.size(), kTitleIconSides.size());
  const IconPixmap& big = pixmaps.back();
  EXPECT_EQ(big.width, big.height);
  // Red on the first line, white on the second: the colour moved with its run when the line broke.
  bool redAbove = false;
  bool redBelow = false;
  bool whiteBelow = false;
  for (int y = 0; y < big.height; ++y) {
    for (int x = 0; x < big.width; ++x) {
      const uint8_t* pixel = &big.argb[(static_cast<size_t>(y) * big.width + x) * 4];
      const bool red = pixel[0] == 255 && pixel[1] > 200 && pixel[2] < 60 && pixel[3] < 60;
      const bool white = pixel[0] == 255 && pixel[1] > 230 && pixel[2] > 230 && pixel[3] > 230;
      redAbove = redAbove || (red && y < big.height / 2);
      redBelow = redBelow || (red && y >= big.height / 2);
      whiteBelow = whiteBelow || (white && y >= big.height / 2);
    }
  }
  EXPECT_TRUE(redAbove);
  EXPECT_FALSE(redBelow);
  EXPECT_TRUE(whiteBelow);
}

TEST(TitleIconTest, FontsLoadedOnTheWorkerDrawTheSameTitles) {
  // Drawn on this thread's own fonts first (unless a backend started the
  // worker before), then on the fonts the worker loaded, taken over here.
  const std::vector<IconPixmap> before = titlePixmaps("09:41", std::nullopt);
  StyledText styled;
  styled.runs.push_back(TextRun{});
  styled.runs.back().text = "Mail";
  const std::vector<IconPixmap> styledBefore = titlePixmaps("", styled);
  startTitleFontWarmUp();
  startTitleFontWarmUp();  // once only
  EXPECT_EQ(titlePixmaps("09:41", std::nullopt), before);
  EXPECT_EQ(titlePixmaps("", styled), styledBefore);
  EXPECT_EQ(titleLayout("09:41", 22).lines, (std::vector<std::string>{"09:", "41"}));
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
