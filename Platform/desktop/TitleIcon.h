// The status item's icon pixmaps, as the StatusNotifierItem protocol carries
// them: a title drawn as text (panels that show only icons then still show
// the title), or the item's image at its display size. Pure drawing, no bus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Library/StyledText.h"
#include "Platform/Image.h"

namespace quillet::desktop {

/// One icon of the IconPixmap array: `argb` holds width × height pixels,
/// row by row, 4 bytes each in network byte order (alpha, red, green, blue;
/// not premultiplied).
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
  bool operator==(const IconPixmap&) const = default;
};

/// The sides of the squares a title is drawn into. Panels show a status
/// icon in a square of their icon size (xfce4-panel and lxqt-panel scale a
/// wider pixmap down until it fits one, KDE Plasma and GNOME's AppIndicator
/// extension draw icons square too) and pick the pixmap nearest that size,
/// scaling it when it is not theirs: every size a panel is likely to use is
/// offered, since small text scaled by a few pixels blurs.
inline constexpr std::array<int, 21> kTitleIconSides = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                        27, 28, 29, 30, 31, 32, 36, 40, 48, 64};
/// Largest side, in pixels, of an image pixmap (the display size times two
/// for HiDPI panels is capped here).
inline constexpr int kImageIconMaxSide = 512;

/// How a title is laid out in a square of `side` pixels: on one line or two,
/// at the largest font that fits; when even two lines would need a font
/// smaller than the side's legible minimum, at that minimum on as many lines
/// as fit (two at most), cut at the end with an ellipsis.
struct TitleLayout {
  std::vector<std::string> lines;  ///< the text of each line, before any cut
  double fontPixels = 0;
  bool cut = false;  ///< the last line ends in an ellipsis
};
TitleLayout titleLayout(const std::string& text, int side);

/// Starts loading the fonts titles are drawn in (the font configuration,
/// the faces' matches, a word laid out in each) on a worker thread, so that
/// the first title drawn finds them ready instead of loading them itself.
/// The first call starts it, later ones do nothing; call it on the thread
/// that draws titles. That thread takes the worker's fonts over with its
/// first titlePixmaps or titleLayout, joining the worker first.
void startTitleFontWarmUp();
/// Joins the worker now and takes its fonts over, as the first drawn title
/// would: for an owner that ends before any title was drawn, so the worker
/// never outlives it.
void finishTitleFontWarmUp();

/// The title drawn into a square at each of kTitleIconSides, laid out as
/// titleLayout says: a clock's "09:41" in two lines ("09:" over "41"), a
/// word or a number on one line, a longer title over two lines, cut with an
/// ellipsis when it is too long to read whole. A break goes at a space when
/// there is one, else after punctuation, else between characters, so that
/// both lines are about as wide. A plain title is white with a dark outline,
/// which reads on dark and light panels alike; a styled title keeps its
/// runs' colours, weights and families (runs without a colour are drawn like
/// a plain title), while font sizes are left out so the text fits the
/// square. `styled`, when given, is drawn instead of `plain`. Empty when
/// there is no text to draw.
std::vector<IconPixmap> titlePixmaps(const std::string& plain, const std::optional<StyledText>& styled);

/// The image at its display size (`Image::size()`), and also at twice that
/// size when the image has more pixels than the display size, for HiDPI
/// panels; scaled from its pixels, aspect kept. Empty for an image without
/// pixels or with an empty display size.
std::vector<IconPixmap> imagePixmaps(const Image& image);

/// A transparent 1 × 1 pixmap: what an item with neither title nor image
/// shows, so a panel draws nothing rather than a missing-icon symbol.
IconPixmap emptyPixmap();

}  // namespace quillet::desktop
