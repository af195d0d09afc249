/*
 * Answers a remote image at once from cached or failing, or else parks the request in waiting_ as
 * a slot shared with the returned ImageRequest. deliver takes the matching entries out and posts
 * their answers, so a receiver runs only when the run loop does.
 */
#include "Platform/sim/SimImageLoader.h"

#include <algorithm>

#include "Platform/RunLoop.h"

namespace quillet::sim {

ImageFetch SimImageLoader::fetchImageFromURL(const std::string& url, ImageDelivery done) {
  // cached wins over failing, and a null image in it answers with no image.
  if (auto found = cached.find(url); found != cached.end()) {
    return ImageFetch{found->second ? std::make_shared<Image>(*found->second) : nullptr, ImageRequest()};
  }
  if (std::find(failing.begin(), failing.end(), url) != failing.end()) {
    return ImageFetch{};
  }
  auto slot = std::make_shared<ImageDeliverySlot>(std::move(done));
  waiting_.emplace_back(url, slot);
  return ImageFetch{nullptr, ImageRequest(std::move(slot))};
}

std::vector<std::string> SimImageLoader::pendingURLs() const {
  std::vector<std::string> urls;
  for (const auto& [url, slot] : waiting_) {
    if (slot->isPending()) {
      urls.push_back(url);
    }
  }
  return urls;
}

size_t SimImageLoader::deliver(const std::string& url, const std::shared_ptr<Image>& image) {
  size_t count = 0;
  for (auto waiting = waiting_.begin(); waiting != waiting_.end();) {
    if (waiting->first != url) {
      ++waiting;
      continue;
    }
    if (waiting->second->isPending()) {
      ++count;
      // The copy is made now, so later changes to the caller's image don't reach this receiver.
      runLoop_.post(
          [slot = waiting->second, copy = image ? std::make_shared<Image>(*image) : nullptr] { slot->deliver(copy); });
    }
    waiting = waiting_.erase(waiting);
  }
  return count;
}

}  // namespace quillet::sim
