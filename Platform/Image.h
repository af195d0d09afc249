// Decoded images and their loading.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/Geometry.h"

namespace quillet {

/// A decoded image: its pixels, and the size it is drawn at (its display
/// size, in points), which starts as its pixel size and can be changed
/// without resampling the pixels.
class Image {
 public:
  /// `rgba` holds width × height pixels, row by row, 4 bytes each
  /// (red, green, blue, alpha; not premultiplied).
  Image(int width, int height, std::vector<uint8_t> rgba, std::string source = {});

  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  const std::vector<uint8_t>& rgba() const { return *rgba_; }
  /// Where the image came from (a path, a URL, an icon file), for messages.
  const std::string& source() const { return source_; }

  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }

  /// Shrinks the display size to fit the limits, keeping the aspect ratio:
  /// first to `maxWidth` when wider, then to `maxHeight` when still taller.
  /// A limit of 0 or less is no limit; an image is never enlarged.
  void setSizeWithMaxWidth(float maxWidth, float maxHeight);

 private:
  int width_;
  int height_;
  std::shared_ptr<const std::vector<uint8_t>> rgba_;  // shared by copies
  std::string source_;
  Size size_;
};

/// The display size that `setSizeWithMaxWidth` gives an image of `size`.
Size sizeWithMaxWidth(Size size, float maxWidth, float maxHeight);

class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  /// The image in the file at `path`; none when it cannot be read or decoded.
  virtual std::shared_ptr<Image> imageFromFile(const std::string& path) = 0;
  /// The image at an "http:", "https:" or "file:" URL. A remote image is
  /// fetched synchronously, within a time limit. None on any failure.
  virtual std::shared_ptr<Image> imageFromURL(const std::string& url) = 0;
  /// The icon the desktop shows for the file at `path`: for an
  /// application's desktop entry its icon, else the icon of the file's type.
  /// None when no icon can be found.
  virtual std::shared_ptr<Image> iconForFile(const std::string& path) = 0;
};

}  // namespace quillet
