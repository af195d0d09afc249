// Images decoded with gdk-pixbuf, fetched with libcurl, and application and
// file icons looked up in the freedesktop icon theme folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Platform/Image.h"
#include "Platform/pixbuf/RemoteImages.h"

namespace quillet::pixbuf {

struct PixbufImageLoaderOptions {
  /// Time allowed to connect to a remote image's server.
  std::chrono::milliseconds connectTimeout{10000};
  /// Time allowed for a whole remote fetch, redirects included.
  std::chrono::milliseconds totalTimeout{20000};
  /// Largest encoded image accepted, from a file or from the network.
  size_t maxEncodedBytes = 32 * 1024 * 1024;
  /// Largest width or height of a decoded image; larger ones are refused
  /// before their pixels are allocated.
  int maxPixelSide = 16384;
  /// Largest number of pixels of a decoded image (64 M pixels, 256 MB).
  int64_t maxPixelCount = int64_t{64} * 1024 * 1024;
  /// The icon size looked for in the icon themes, and the size scalable
  /// icons are drawn at.
  int preferredIconSize = 32;
  /// The workers and the cache of remote images.
  RemoteImagesOptions remote;
  /// The module that fetches remote images (see HttpFetcher).
  std::string httpModule = kHttpModule;
};

/// Loads images for every backend.
///
/// Remote images for the host come through fetchImageFromURL: fetched and
/// decoded on worker threads, with a cache (see RemoteImages), by a loader
/// made with the run loop that delivers them; a loader made without one
/// answers no image to fetchImageFromURL.
///
/// Icons are looked up over the XDG data folders ($XDG_DATA_HOME/icons,
/// ~/.icons, each $XDG_DATA_DIRS/icons) in the theme chosen in GTK's
/// settings.ini (else "Adwaita"), the themes it inherits from, then
/// "hicolor", then the pixmaps folders. Within a theme the size is chosen
/// as: the preferred size; else the nearest larger one up to 128; else a
/// scalable icon drawn at the preferred size (when an SVG decoder is
/// installed); else the largest smaller one; else the smallest above 128.
/// Found icons are cached by name for the life of the loader (an icon
/// installed later is seen by a new loader).
class PixbufImageLoader final : public ImageLoader {
 public:
  PixbufImageLoader();
  explicit PixbufImageLoader(PixbufImageLoaderOptions options);
  /// Remote images are delivered through `runLoop`, which must outlive the
  /// loader. Destruction stops the fetches in progress without waiting.
  explicit PixbufImageLoader(RunLoop& runLoop, PixbufImageLoaderOptions options = {});
  ~PixbufImageLoader() override;
  PixbufImageLoader(const PixbufImageLoader&) = delete;
  PixbufImageLoader& operator=(const PixbufImageLoader&) = delete;

  std::shared_ptr<Image> imageFromFile(const std::string& path) override;
  std::shared_ptr<Image> imageFromURL(const std::string& url) override;
  ImageFetch fetchImageFromURL(const std::string& url, ImageDelivery done) override;
  std::shared_ptr<Image> iconForFile(const std::string& path) override;
  std::vector<uint8_t> pngData(const Image& image, int maxSide) override;

  /// The cache of remote images; none without a run loop. Main thread only.
  const ImageCache* remoteImageCache() const;

  /// The icon named `name` in the icon themes (an absolute path is loaded
  /// as it is; a trailing ".png", ".svg" or ".xpm" is ignored); none when no
  /// theme or pixmaps folder has it.
  std::shared_ptr<Image> iconNamed(const std::string& name);

  /// Whether an SVG decoder is installed for gdk-pixbuf.
  static bool canDecodeSVG();

 private:
  struct ThemeIndex;

  std::shared_ptr<Image> lookUpIcon(const std::string& name);
  std::shared_ptr<const ThemeIndex> themeIndex(const std::string& theme, const std::string& searchKey);

  PixbufImageLoaderOptions options_;
  std::unique_ptr<RemoteImages> remote_;
  std::mutex mutex_;
  // Keyed by the theme, the icon folders searched and the name, so a changed
  // environment is a different key; a null image remembers a miss.
  std::unordered_map<std::string, std::shared_ptr<const Image>> iconCache_;
  std::unordered_map<std::string, std::shared_ptr<const ThemeIndex>> themeIndexes_;
};

}  // namespace quillet::pixbuf
