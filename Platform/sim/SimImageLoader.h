// Images for the host's tests: files and icons decoded for real, and remote
// images answered when the test says so, on the sim's run loop.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Image.h"
#include "Platform/pixbuf/PixbufImageLoader.h"

namespace quillet {
class RunLoop;
}

namespace quillet::sim {

/// Files, "file:" URLs and icons go to the real decoder (so sizes are the
/// files' own); a remote image is never fetched: the request waits until
/// the test delivers an image or a failure for its URL, which reaches the
/// receivers through the run loop (run it to see them).
class SimImageLoader final : public ImageLoader {
 public:
  explicit SimImageLoader(RunLoop& runLoop) : runLoop_(runLoop) {}

  std::shared_ptr<Image> imageFromFile(const std::string& path) override { return decoder.imageFromFile(path); }
  std::shared_ptr<Image> imageFromURL(const std::string& url) override { return decoder.imageFromURL(url); }
  ImageFetch fetchImageFromURL(const std::string& url, ImageDelivery done) override;
  std::shared_ptr<Image> iconForFile(const std::string& path) override { return decoder.iconForFile(path); }
  std::vector<uint8_t> pngData(const Image& image, int maxSide) override { return decoder.pngData(image, maxSide); }

  /// The URLs asked for whose answer is still to come, in order of asking,
  /// once per request (cancelled ones left out).
  std::vector<std::string> pendingURLs() const;
  /// Answers every request waiting for `url` with a copy of `image` (none:
  /// the fetch failed), posted to the run loop. Answers how many were
  /// waiting (cancelled ones left out).
  size_t deliver(const std::string& url, const std::shared_ptr<Image>& image);

  /// Images answered at once, as a cache would.
  std::map<std::string, std::shared_ptr<Image>> cached;
  /// URLs answered at once with no image, as a remembered failure would.
  std::vector<std::string> failing;
  pixbuf::PixbufImageLoader decoder;

 private:
  RunLoop& runLoop_;
  std::vector<std::pair<std::string, std::shared_ptr<ImageDeliverySlot>>> waiting_;
};

}  // namespace quillet::sim
