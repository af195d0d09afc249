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

/// The heights a title is drawn at: a panel picks the pixmap of its own height.
inline constexpr std::array<int, 5> kTitleIconHeights = {16, 22, 24, 32, 48};
/// A drawn title is at most this many times as wide as high; longer titles
/// are cut at the right edge rather than crowding the panel.
inline constexpr int kTitleIconMaxAspect = 8;
/// Largest side, in pixels, of an image pixmap (the display size times two
/// for HiDPI panels is capped here).
inline constexpr int kImageIconMaxSide = 512;

/// The title drawn at each of kTitleIconHeights, as wide as the text (at
/// least one pixel, at most kTitleIconMaxAspect × the height). A plain title
/// is white with a dark outline, which reads on dark and light panels alike;
/// a styled title keeps its runs' colours, weights and families (runs without
/// a colour are drawn like a plain title), while font sizes are left out so
/// the text fits the panel's height. `styled`, when given, is drawn instead
/// of `plain`. Empty when there is no text to draw.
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
