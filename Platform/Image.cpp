#include "Platform/Image.h"

#include <cstddef>
#include <limits>
#include <utility>

namespace quillet {

namespace {

// True when `rgba` holds exactly width × height pixels of 4 bytes, computed
// without overflow so that huge or negative dimensions cannot slip through.
bool pixelsMatch(int width, int height, const std::vector<uint8_t>& rgba) {
  if (width <= 0 || height <= 0) {
    return false;
  }
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  if (w > std::numeric_limits<size_t>::max() / 4 / h) {
    return false;
  }
  return rgba.size() == w * h * 4;
}

}  // namespace

Image::Image(int width, int height, std::vector<uint8_t> rgba, std::string source)
    : width_(0), height_(0), source_(std::move(source)) {
  if (pixelsMatch(width, height, rgba)) {
    width_ = width;
    height_ = height;
    rgba_ = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
  } else {
    // Pixels that do not fit the size would be read out of bounds by every
    // drawer; an empty image is harmless.
    rgba_ = std::make_shared<const std::vector<uint8_t>>();
  }
  size_ = Size{static_cast<double>(width_), static_cast<double>(height_)};
}

void Image::setSizeWithMaxWidth(float maxWidth, float maxHeight) {
  size_ = sizeWithMaxWidth(size_, maxWidth, maxHeight);
}

Size sizeWithMaxWidth(Size size, float maxWidth, float maxHeight) {
  // The limits are widened to double before use so that the result is the
  // one the platform's double-precision sizes give (32 × 20 into a height of
  // 8 is 12.8 wide, not 12.8f).
  const double limitWidth = maxWidth;
  const double limitHeight = maxHeight;
  double w = size.width;
  double h = size.height;
  // NaN limits fail both comparisons, so they act as no limit.
  if (limitWidth > 0 && w > limitWidth) {
    h = h * limitWidth / w;
    w = limitWidth;
  }
  if (limitHeight > 0 && h > limitHeight) {
    w = w * limitHeight / h;
    h = limitHeight;
  }
  return Size{w, h};
}

void ImageDeliverySlot::deliver(std::shared_ptr<Image> image) {
  // Moved out first: the receiver may drop its request, and with it this
  // slot's last other holder, while it runs.
  ImageDelivery done = std::move(done_);
  done_ = nullptr;
  if (done) {
    done(std::move(image));
  }
}

}  // namespace quillet
