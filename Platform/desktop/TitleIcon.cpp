#include "Platform/desktop/TitleIcon.h"

#include <cairo.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>
#include <pango/pangocairo.h>
#include <thread>
#include <utility>

#include "Platform/desktop/PangoText.h"

namespace quillet::desktop {

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Fonts are measured at this size and scaled: text widths grow with the
// font size.
constexpr double kReferencePixels = 100;
// The smallest font, as a share of the side, that still reads on a panel;
// never below kMinFontPixels.
constexpr double kLegibleShare = 0.3;
constexpr double kMinFontPixels = 5.5;
// A break that is not at a space costs this share of the text's width
// after punctuation, and more between two letters or digits.
constexpr double kPunctuationBreakCost = 0.05;
constexpr double kLetterBreakCost = 0.3;
constexpr double kFitShare = 0.97;
// The outline's width (both sides together) as a share of the font size.
constexpr double kOutlineShare = 0.16;

// A title is drawn as one paragraph: line breaks and tabs in it are spaces
// (one byte for one, so styled runs keep their places).
std::string oneParagraph(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

// Cairo's ARGB32 is premultiplied and in the machine's byte order; the
// protocol wants straight alpha, bytes in the order A, R, G, B.
IconPixmap pixmapFromSurface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  IconPixmap pixmap;
  pixmap.width = cairo_image_surface_get_width(surface);
  pixmap.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  pixmap.argb.resize(static_cast<size_t>(pixmap.width) * static_cast<size_t>(pixmap.height) * 4);
  size_t out = 0;
  for (int y = 0; y < pixmap.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < pixmap.width; ++x) {
      const uint32_t pixel = row[x];
      const uint32_t alpha = pixel >> 24;
      uint32_t red = (pixel >> 16) & 0xff;
      uint32_t green = (pixel >> 8) & 0xff;
      uint32_t blue = pixel & 0xff;
      if (alpha != 0 && alpha != 255) {
        red = std::min<uint32_t>(255, (red * 255 + alpha / 2) / alpha);
        green = std::min<uint32_t>(255, (green * 255 + alpha / 2) / alpha);
        blue = std::min<uint32_t>(255, (blue * 255 + alpha / 2) / alpha);
      }
      pixmap.argb[out++] = static_cast<uint8_t>(alpha);
      pixmap.argb[out++] = static_cast<uint8_t>(red);
      pixmap.argb[out++] = static_cast<uint8_t>(green);
      pixmap.argb[out++] = static_cast<uint8_t>(blue);
    }
  }
  return pixmap;
}

// Sizes from the styled text would not fit an icon of a given height.
PangoAttrList* attributesWithoutSizes(const StyledText& styled) {
  PangoAttrList* attributes = pangoAttributesFromStyledText(styled);
  PangoAttrList* removed = pango_attr_list_filter(
      attributes,
      [](PangoAttribute* attr, gpointer) -> gboolean {
        return attr->klass->type == PANGO_ATTR_SIZE || attr->klass->type == PANGO_ATTR_ABSOLUTE_SIZE;
      },
      nullptr);
  if (removed != nullptr) {
    pango_attr_list_unref(removed);
  }
  return attributes;
}

// The room around the text for its outline.
int marginFor(int side) { return std::max(1, side / 16); }

// A layout on the measuring surface at `pixels`, `width` wide (-1: as wide
// as its lines) and `lines` high at most (0: no limit), centred, cut at the
// end when it does not fit.
GObjectPtr<PangoLayout> makeLayout(cairo_t* cairo, const std::string& text, PangoAttrList* attributes, double pixels,
                                   int width, int lines) {
  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cairo));
  // A plain title is bold: thin strokes at a panel's small sizes vanish
  // under the outline. A styled title has the weights its runs give.
  PangoFontDescription* font = pango_font_description_from_string(attributes == nullptr ? "Sans Bold" : "Sans");
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  if (attributes != nullptr) {
    pango_layout_set_attributes(layout.get(), attributes);
  }
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
  if (width > 0) {
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  if (lines > 0) {
    pango_layout_set_height(layout.get(), -lines);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  return layout;
}

// The logical size, in pixels, of a layout.
struct Extent {
  double width = 0;
  double height = 0;
};

Extent extentOf(PangoLayout* layout) {
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width), static_cast<double>(logical.height)};
}

// The largest font at which text of `extent` (at kReferencePixels) fits a
// square of `room` pixels.
double fittingPixels(const Extent& extent, int room) {
  if (extent.width <= 0 || extent.height <= 0) {
    return 0;
  }
  // A little under the exact fit, and in quarter pixels: glyph widths do
  // not scale quite linearly, and the text must not wrap or get cut.
  const double exact = kReferencePixels * std::min(room / extent.width, room / extent.height);
  return std::floor(exact * kFitShare * 4) / 4;
}

// A title in two lines: where it breaks, and the text with a line break there.
struct TwoLines {
  size_t endOfFirst = 0;     // byte index where the first line's text ends
  size_t startOfSecond = 0;  // and where the second one's starts
};

// The break that makes both lines about as wide, preferring a space, then a
// place after punctuation; none for a title of one character.
std::optional<TwoLines> balancedBreak(PangoLayout* oneLine, const std::string& text) {
  int count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(oneLine, &count);
  PangoRectangle logical{};
  pango_layout_get_extents(oneLine, nullptr, &logical);
  const double total = logical.width;
  const int characters = static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  std::optional<TwoLines> best;
  double bestCost = 0;
  auto byteOf = [&](int character) {
    return static_cast<size_t>(g_utf8_offset_to_pointer(text.c_str(), character) - text.c_str());
  };
  auto xOf = [&](size_t byte) {
    PangoRectangle position{};
    pango_layout_index_to_pos(oneLine, static_cast<int>(byte), &position);
    return static_cast<double>(position.x);
  };
  for (int at = 1; at < characters && at < count; ++at) {
    if (!attrs[at].is_cursor_position) {
      continue;
    }
    // Spaces around the break go: they would only shift the lines.
    int first = at;
    while (first > 0 && attrs[first - 1].is_white) {
      --first;
    }
    int second = at;
    while (second < characters && attrs[second].is_white) {
      ++second;
    }
    if (first == 0 || second == characters) {
      continue;
    }
    const size_t endOfFirst = byteOf(first);
    const size_t startOfSecond = byteOf(second);
    const double widest = std::max(xOf(endOfFirst), total - xOf(startOfSecond));
    double cost = widest;
    if (first == second) {
      const gunichar before = g_utf8_get_char(g_utf8_prev_char(text.c_str() + endOfFirst));
      cost += total * (g_unichar_ispunct(before) ? kPunctuationBreakCost : kLetterBreakCost);
    }
    if (!best || cost < bestCost) {
      best = TwoLines{endOfFirst, startOfSecond};
      bestCost = cost;
    }
  }
  return best;
}

// A title measured once at kReferencePixels, on one line and on two;
// the fonts for each side follow from it.
class MeasuredTitle {
 public:
  MeasuredTitle(cairo_t* cairo, std::string text, PangoAttrList* attributes)
      : cairo_(cairo), text_(std::move(text)), attributes_(attributes) {
    GObjectPtr<PangoLayout> oneLine = makeLayout(cairo_, text_, attributes_, kReferencePixels, -1, 0);
    oneLine_ = extentOf(oneLine.get());
    split_ = balancedBreak(oneLine.get(), text_);
    if (split_) {
      twoLineText_ = text_.substr(0, split_->endOfFirst) + "\n" + text_.substr(split_->startOfSecond);
      if (attributes_ != nullptr) {
        // The runs after the break move with the text.
        twoLineAttributes_ = pango_attr_list_copy(attributes_);
        pango_attr_list_update(twoLineAttributes_, static_cast<int>(split_->endOfFirst),
                               static_cast<int>(split_->startOfSecond - split_->endOfFirst), 1);
      }
      twoLines_ = extentOf(makeLayout(cairo_, twoLineText_, twoLineAttributes_, kReferencePixels, -1, 0).get());
    }
  }
  ~MeasuredTitle() {
    if (twoLineAttributes_ != nullptr) {
      pango_attr_list_unref(twoLineAttributes_);
    }
  }
  MeasuredTitle(const MeasuredTitle&) = delete;
  MeasuredTitle& operator=(const MeasuredTitle&) = delete;

  // How the title goes into a square of `side`, and the layout to draw.
  std::pair<TitleLayout, GObjectPtr<PangoLayout>> inSquare(int side) const {
    const int room = side - 2 * marginFor(side);
    const double onePixels = fittingPixels(oneLine_, room);
    const double twoPixels = split_ ? fittingPixels(twoLines_, room) : 0;
    const double legible = std::max(kMinFontPixels, std::round(side * kLegibleShare));
    if (onePixels >= legible && onePixels >= twoPixels) {
      return {TitleLayout{{text_}, onePixels, false}, makeLayout(cairo_, text_, attributes_, onePixels, room, 1)};
    }
    if (split_ && twoPixels >= legible) {
      return {TitleLayout{{text_.substr(0, split_->endOfFirst), text_.substr(split_->startOfSecond)}, twoPixels, false},
              makeLayout(cairo_, twoLineText_, twoLineAttributes_, twoPixels, room, 2)};
    }
    // Too long to read whole: the legible size, on the lines that fit, cut.
    const Extent line = extentOf(makeLayout(cairo_, "Ag", nullptr, legible, -1, 0).get());
    const int lines = line.height > 0 && 2 * line.height <= room ? 2 : 1;
    GObjectPtr<PangoLayout> layout = makeLayout(cairo_, text_, attributes_, legible, room, lines);
    TitleLayout description{{}, legible, pango_layout_is_ellipsized(layout.get()) != FALSE};
    for (int index = 0; index < pango_layout_get_line_count(layout.get()); ++index) {
      const PangoLayoutLine* shown = pango_layout_get_line_readonly(layout.get(), index);
      description.lines.push_back(
          text_.substr(static_cast<size_t>(shown->start_index), static_cast<size_t>(shown->length)));
    }
    return {std::move(description), std::move(layout)};
  }

 private:
  cairo_t* cairo_;
  std::string text_;
  PangoAttrList* attributes_;
  Extent oneLine_;
  std::optional<TwoLines> split_;
  std::string twoLineText_;
  PangoAttrList* twoLineAttributes_ = nullptr;
  Extent twoLines_;
};

// The fonts of drawn titles, made ready on a worker thread: loading the
// font configuration and matching the title's faces is most of a first
// title's cost, and nothing of it needs the main thread. The worker builds
// a font map of its own; the main thread takes it over after joining the
// worker, before its first layout, so the two never share one.
class FontWarmUp {
 public:
  FontWarmUp() = default;
  ~FontWarmUp() {
    if (PangoFontMap* fontMap = take()) {
      g_object_unref(fontMap);
    }
  }
  FontWarmUp(const FontWarmUp&) = delete;
  FontWarmUp& operator=(const FontWarmUp&) = delete;

  void start() {
    if (started_) {
      return;
    }
    started_ = true;
    worker_ = std::thread([this] {
      fontMap_ = warmFontMap();
      // The main thread takes the fonts over as soon as it is idle, so the
      // finished worker's stack goes and what loading left free is handed
      // back, also when no title is ever drawn.
      g_idle_add_full(G_PRIORITY_LOW, &FontWarmUp::adoptWhenIdle, nullptr, nullptr);
    });
  }

  // Joins the worker and makes its font map the calling thread's default.
  void adopt() {
    if (PangoFontMap* fontMap = take()) {
      pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(fontMap));
      g_object_unref(fontMap);
    }
  }

 private:
  static gboolean adoptWhenIdle(gpointer /*unused*/);

  static PangoFontMap* warmFontMap() {
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Cairo cairo(cairo_create(surface.get()));
    GObjectPtr<PangoContext> context(pango_font_map_create_context(fontMap));
    pango_cairo_update_context(cairo.get(), context.get());
    // The faces titles are drawn in, with a word in each, so the fonts are
    // matched, loaded and shaped once here.
    for (const char* face : {"Sans Bold", "Sans"}) {
      GObjectPtr<PangoLayout> layout(pango_layout_new(context.get()));
      PangoFontDescription* font = pango_font_description_from_string(face);
      pango_font_description_set_absolute_size(font, kReferencePixels * PANGO_SCALE);
      pango_layout_set_font_description(layout.get(), font);
      pango_font_description_free(font);
      pango_layout_set_text(layout.get(), "Ag 09:41", -1);
      pango_cairo_show_layout(cairo.get(), layout.get());
    }
    return fontMap;
  }

  PangoFontMap* take() {
    if (worker_.joinable()) {
      worker_.join();
    }
    return std::exchange(fontMap_, nullptr);
  }

  bool started_ = false;
  std::thread worker_;
  PangoFontMap* fontMap_ = nullptr;
};

FontWarmUp& fontWarmUp() {
  static FontWarmUp warmUp;
  return warmUp;
}

gboolean FontWarmUp::adoptWhenIdle(gpointer /*unused*/) {
  fontWarmUp().adopt();
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

// The title drawn into a square of `side`.
std::optional<IconPixmap> drawTitle(const MeasuredTitle& title, int side) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::nullopt;
  }
  Cairo cairo(cairo_create(surface.get()));
  auto [description, layout] = title.inSquare(side);
  pango_cairo_update_layout(cairo.get(), layout.get());
  const Extent extent = extentOf(layout.get());
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
  const int margin = marginFor(side);
  const double top = (side - extent.height) / 2.0 - logical.y;
  cairo_move_to(cairo.get(), margin, top);
  // The dark outline under white text keeps the title readable whatever the
  // panel's colour; it grows with the font, so small text stays white
  // inside.
  pango_cairo_layout_path(cairo.get(), layout.get());
  cairo_set_source_rgba(cairo.get(), 0, 0, 0, 0.85);
  cairo_set_line_width(cairo.get(), std::clamp(description.fontPixels * kOutlineShare, 1.0, 2.0 * margin));
  cairo_set_line_join(cairo.get(), CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cairo.get());
  cairo_move_to(cairo.get(), margin, top);
  cairo_set_source_rgba(cairo.get(), 1, 1, 1, 1);
  pango_cairo_show_layout(cairo.get(), layout.get());
  return pixmapFromSurface(surface.get());
}

}  // namespace

void startTitleFontWarmUp() { fontWarmUp().start(); }

void finishTitleFontWarmUp() { fontWarmUp().adopt(); }

std::vector<IconPixmap> titlePixmaps(const std::string& plain, const std::optional<StyledText>& styled) {
  fontWarmUp().adopt();
  const std::string text = oneParagraph(styled ? styled->plainText() : plain);
  std::vector<IconPixmap> pixmaps;
  if (text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    return pixmaps;
  }
  PangoAttrList* attributes = styled ? attributesWithoutSizes(*styled) : nullptr;
  {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Cairo cairo(cairo_create(surface.get()));
    const MeasuredTitle title(cairo.get(), text, attributes);
    for (int side : kTitleIconSides) {
      if (std::optional<IconPixmap> pixmap = drawTitle(title, side)) {
        pixmaps.push_back(std::move(*pixmap));
      }
    }
  }
  if (attributes != nullptr) {
    pango_attr_list_unref(attributes);
  }
  return pixmaps;
}

TitleLayout titleLayout(const std::string& text, int side) {
  fontWarmUp().adopt();
  if (text.empty() || side <= 2 || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    return {};
  }
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  Cairo cairo(cairo_create(surface.get()));
  return MeasuredTitle(cairo.get(), oneParagraph(text), nullptr).inSquare(side).first;
}

std::vector<IconPixmap> imagePixmaps(const Image& image) {
  std::vector<IconPixmap> pixmaps;
  const Size size = image.size();
  if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0 || !std::isfinite(size.width) ||
      !std::isfinite(size.height) || size.width <= 0 || size.height <= 0) {
    return pixmaps;
  }
  // The pixbuf only borrows the image's pixels for the scaling below.
  GObjectPtr<GdkPixbuf> source(gdk_pixbuf_new_from_data(image.rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        image.pixelWidth(), image.pixelHeight(), image.pixelWidth() * 4,
                                                        nullptr, nullptr));
  auto sideFor = [](double side, double scale) {
    return static_cast<int>(std::clamp(std::lround(side * scale), 1L, static_cast<long>(kImageIconMaxSide)));
  };
  std::vector<std::pair<int, int>> sizes;
  sizes.emplace_back(sideFor(size.width, 1), sideFor(size.height, 1));
  if (image.pixelWidth() > sizes[0].first || image.pixelHeight() > sizes[0].second) {
    const std::pair<int, int> doubled{sideFor(size.width, 2), sideFor(size.height, 2)};
    if (doubled != sizes[0]) {
      sizes.push_back(doubled);
    }
  }
  for (const auto& [width, height] : sizes) {
    GObjectPtr<GdkPixbuf> scaled(width == image.pixelWidth() && height == image.pixelHeight()
                                     ? GDK_PIXBUF(g_object_ref(source.get()))
                                     : gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_BILINEAR));
    if (!scaled) {
      continue;
    }
    IconPixmap pixmap{width, height, {}};
    pixmap.argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const int stride = gdk_pixbuf_get_rowstride(scaled.get());
    const int channels = gdk_pixbuf_get_n_channels(scaled.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(scaled.get());
    size_t out = 0;
    for (int y = 0; y < height; ++y) {
      const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x) {
        const guchar* pixel = row + static_cast<ptrdiff_t>(x) * channels;
        pixmap.argb[out++] = channels == 4 ? pixel[3] : 255;
        pixmap.argb[out++] = pixel[0];
        pixmap.argb[out++] = pixel[1];
        pixmap.argb[out++] = pixel[2];
      }
    }
    pixmaps.push_back(std::move(pixmap));
  }
  return pixmaps;
}

IconPixmap emptyPixmap() { return IconPixmap{1, 1, {0, 0, 0, 0}}; }

}  // namespace quillet::desktop
