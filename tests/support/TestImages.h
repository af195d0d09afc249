// Image files for tests, written with gdk-pixbuf.
#pragma once

#include <cstdint>
#include <string>

namespace quillet::test {

/// Writes a PNG of `width` × `height` pixels, all of one colour (RGBA).
void writePNG(const std::string& path, int width, int height, uint32_t rgba = 0xff0000ff);

}  // namespace quillet::test
