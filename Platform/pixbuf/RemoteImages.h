// Remote images fetched and decoded on worker threads and handed to the
// main thread through the run loop, with a small cache in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Library/HttpCaching.h"
#include "Library/ResponseCache.h"
#include "Platform/Image.h"
#include "Platform/pixbuf/HttpFetch.h"

namespace quillet {
class RunLoop;
}

namespace quillet::pixbuf {

using ImageCache = ResponseCache<std::shared_ptr<const Image>>;

struct RemoteImagesOptions {
  /// Worker threads, started on the first fetch.
  size_t workers = 2;
  /// Fetches waiting for a worker at most; a request beyond that gets no
  /// image (and is not remembered as a failure).
  size_t maxQueued = 32;
  /// 64 images, 16 MB of decoded pixels, failures remembered for 60 s.
  ImageCache::Limits cache;
  /// The lifetime of a response without max-age or Expires.
  double defaultLifetime = http::kDefaultFreshnessSeconds;
  /// Seconds since 1970, for an Expires without a Date; the system clock
  /// when not set.
  std::function<int64_t()> wallClock;
};

/// Fetches "http:" and "https:" images off the main thread.
///
/// All the bookkeeping (the cache, the requests waiting for a URL) is done
/// on the main thread; the workers only download and decode, and hand each
/// result to the main thread with RunLoop::post. Requests for a URL that is
/// being fetched wait for that fetch. Cached images, and the remembered
/// failures, live on the run loop's clock. A decoded image is cached for
/// the lifetime its response's headers give (see http::freshnessLifetime);
/// a failure (no answer, an error status, a body that is no image) is
/// remembered for the cache's failure time. Each receiver gets an image of
/// its own (the pixels shared), whose display size it may change.
///
/// Destruction stops the workers at once: a fetch in progress is abandoned
/// (the wait for the network is woken), nothing more is delivered, and it
/// returns without waiting for any server.
class RemoteImages {
 public:
  /// Decodes a fetched body; called on the worker threads.
  using Decode = std::function<std::shared_ptr<Image>(const std::string& body, const std::string& url)>;

  RemoteImages(RunLoop& runLoop, HttpFetchOptions fetchOptions, Decode decode, const RemoteImagesOptions& options = {});
  ~RemoteImages();
  RemoteImages(const RemoteImages&) = delete;
  RemoteImages& operator=(const RemoteImages&) = delete;

  /// See ImageLoader::fetchImageFromURL. Main thread only.
  ImageFetch fetch(const std::string& url, ImageDelivery done);

  /// The cache, for whoever wants to look (tests). Main thread only.
  const ImageCache& cache() const;

 private:
  struct Core;
  struct Workers;

  std::shared_ptr<Core> core_;
  std::unique_ptr<Workers> workers_;
};

}  // namespace quillet::pixbuf
