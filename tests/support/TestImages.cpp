/*
 * Fills a pixel buffer with one colour and saves it as a PNG, throwing std::runtime_error when the
 * buffer cannot be made or the save fails.
 */
#include "tests/support/TestImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdexcept>

namespace quillet::test {

void writePNG(const std::string& path, int width, int height, uint32_t rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (!pixbuf) {
    throw std::runtime_error("cannot make a pixbuf");
  }
  gdk_pixbuf_fill(pixbuf, rgba);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  // Released before the result is checked, so the throwing path needs no second unref.
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot write " + path + ": " + message);
  }
}

}  // namespace quillet::test
