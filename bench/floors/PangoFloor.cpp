// The text floor of the desktop start-up: a program that only starts
// fontconfig and Pango, lays out one word in the font the status item's
// title uses and draws it, then prints "ready".
// Usage: quillet_floor_pango
#include <cstdio>
#include <pango/pangocairo.h>

int main() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cairo = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, 20.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, "Hello", -1);
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  pango_cairo_show_layout(cairo, layout);
  cairo_surface_flush(surface);
  std::printf("ready\n");
  std::fflush(stdout);
  g_object_unref(layout);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
  return logical.width > 0 ? 0 : 1;
}
