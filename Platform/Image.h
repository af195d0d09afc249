// Decoded images and their loading.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

/// What an image fetched in the background is handed to, on the main thread:
/// the image, or none when the fetch failed.
using ImageDelivery = std::function<void(std::shared_ptr<Image> image)>;

/// The receiving end of one background fetch, shared by the request its
/// caller holds and the loader that answers it. Main thread only.
class ImageDeliverySlot {
 public:
  explicit ImageDeliverySlot(ImageDelivery done) : done_(std::move(done)) {}

  /// Hands `image` to the receiver once, unless it was cancelled. The
  /// receiver may cancel or drop its request meanwhile.
  void deliver(std::shared_ptr<Image> image);
  void cancel() { done_ = nullptr; }
  bool isPending() const { return static_cast<bool>(done_); }

 private:
  ImageDelivery done_;
};

/// A pending background fetch, held by whoever wants the image. Cancelling
/// it, or letting it go, means its receiver is never called.
class ImageRequest {
 public:
  ImageRequest() = default;
  explicit ImageRequest(std::shared_ptr<ImageDeliverySlot> slot) : slot_(std::move(slot)) {}
  ~ImageRequest() { cancel(); }
  ImageRequest(ImageRequest&& other) noexcept = default;
  ImageRequest& operator=(ImageRequest&& other) noexcept {
    if (this != &other) {
      cancel();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ImageRequest(const ImageRequest&) = delete;
  ImageRequest& operator=(const ImageRequest&) = delete;

  /// Whether the image is still to come.
  bool isPending() const { return slot_ && slot_->isPending(); }
  void cancel() {
    if (slot_) {
      slot_->cancel();
      slot_.reset();
    }
  }

 private:
  std::shared_ptr<ImageDeliverySlot> slot_;
};

/// What asking for a remote image answers: the image when it was at hand
/// (cached), else a pending request when it is being fetched; neither when
/// the URL is known to fail (it failed a moment ago) or cannot be fetched.
struct ImageFetch {
  std::shared_ptr<Image> image;
  ImageRequest request;
};

class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  /// The image in the file at `path`; none when it cannot be read or decoded.
  virtual std::shared_ptr<Image> imageFromFile(const std::string& path) = 0;
  /// The image at an "http:", "https:" or "file:" URL; none on any failure.
  /// A remote image is fetched synchronously, within a time limit, without
  /// the cache: the caller waits for the server, so the host uses
  /// fetchImageFromURL for remote images.
  virtual std::shared_ptr<Image> imageFromURL(const std::string& url) = 0;
  /// The image at an "http:" or "https:" URL, fetched off the main thread.
  /// A cached image (or a remembered failure) answers at once; otherwise
  /// `done` is called later on the main thread, through the run loop, with
  /// the image or none, unless the request is cancelled or dropped first.
  /// `done` is never called before this returns. Main thread only.
  virtual ImageFetch fetchImageFromURL(const std::string& url, ImageDelivery done) = 0;
  /// The icon the desktop shows for the file at `path`: for an
  /// application's desktop entry its icon, else the icon of the file's type.
  /// None when no icon can be found.
  virtual std::shared_ptr<Image> iconForFile(const std::string& path) = 0;
  /// `image` encoded as PNG, scaled down (never up) to at most `maxSide`
  /// pixels on its longer side (0: its own size); empty when it cannot be
  /// encoded.
  virtual std::vector<uint8_t> pngData(const Image& image, int maxSide) {
    (void)image;
    (void)maxSide;
    return {};
  }
};

}  // namespace quillet
