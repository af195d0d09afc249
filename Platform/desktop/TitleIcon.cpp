#include "Platform/desktop/TitleIcon.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>
#include <pango/pangocairo.h>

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

// The text takes this share of the pixmap's height, leaving room for the
// outline and for descenders.
constexpr double kTextHeightShare = 0.62;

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

std::optional<IconPixmap> drawTitle(const std::string& text, PangoAttrList* attributes, int height) {
  Surface measureSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  Cairo measure(cairo_create(measureSurface.get()));
  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(measure.get()));
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, height * kTextHeightShare * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  if (attributes != nullptr) {
    pango_layout_set_attributes(layout.get(), attributes);
  }
  PangoRectangle ink{};
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);

  const int outline = std::max(1, height / 12);
  const int width = std::clamp(logical.width + 2 * outline, 1, kTitleIconMaxAspect * height);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::nullopt;
  }
  Cairo cairo(cairo_create(surface.get()));
  pango_cairo_update_layout(cairo.get(), layout.get());
  const double top = (height - logical.height) / 2.0 - logical.y;
  cairo_move_to(cairo.get(), outline - logical.x, top);
  // The dark outline under white text keeps the title readable whatever the
  // panel's colour.
  pango_cairo_layout_path(cairo.get(), layout.get());
  cairo_set_source_rgba(cairo.get(), 0, 0, 0, 0.8);
  cairo_set_line_width(cairo.get(), 2.0 * outline);
  cairo_set_line_join(cairo.get(), CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cairo.get());
  cairo_move_to(cairo.get(), outline - logical.x, top);
  cairo_set_source_rgba(cairo.get(), 1, 1, 1, 1);
  pango_cairo_show_layout(cairo.get(), layout.get());
  return pixmapFromSurface(surface.get());
}

}  // namespace

std::vector<IconPixmap> titlePixmaps(const std::string& plain, const std::optional<StyledText>& styled) {
  const std::string text = styled ? styled->plainText() : plain;
  std::vector<IconPixmap> pixmaps;
  if (text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    return pixmaps;
  }
  PangoAttrList* attributes = styled ? attributesWithoutSizes(*styled) : nullptr;
  for (int height : kTitleIconHeights) {
    if (std::optional<IconPixmap> pixmap = drawTitle(text, attributes, height)) {
      pixmaps.push_back(std::move(*pixmap));
    }
  }
  if (attributes != nullptr) {
    pango_attr_list_unref(attributes);
  }
  return pixmaps;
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
