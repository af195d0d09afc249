/*
 * Serves remote images from a cache, or turns a miss into one queued download per URL. Requests
 * and deliveries run on the main thread, which alone touches the cache and the map of waiting
 * receivers, so these need no lock; the URL queue is shared with the workers under a mutex. A
 * worker downloads and decodes, then posts its result to the main thread, holding the bookkeeping
 * only weakly so that a late result can find it gone.
 */
#include "Platform/pixbuf/RemoteImages.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/RunLoop.h"

namespace quillet::pixbuf {

struct RemoteImages::Core {
  Core(const ImageCache::Limits& limits, RunLoop& runLoop) : cache(limits, [&runLoop] { return runLoop.now(); }) {}

  /// A worker's result, on the main thread: cached (or remembered as a
  /// failure), then handed to every request still waiting for the URL.
  void finish(const std::string& url, const std::shared_ptr<const Image>& image, std::optional<double> lifetime) {
    if (image) {
      cache.store(url, image, image->rgba().size(), lifetime.value_or(0));
    } else {
      cache.storeFailure(url);
    }
    auto found = waiting.find(url);
    if (found == waiting.end()) {
      return;
    }
    // Taken out first: a receiver may ask for the same URL again.
    std::vector<std::shared_ptr<ImageDeliverySlot>> slots = std::move(found->second);
    waiting.erase(found);
    for (const std::shared_ptr<ImageDeliverySlot>& slot : slots) {
      slot->deliver(image ? std::make_shared<Image>(*image) : nullptr);
    }
  }

  ImageCache cache;
  // A key stays here from the time its URL is queued until its result arrives, which is what keeps
  // a second request from queueing the same URL.
  std::unordered_map<std::string, std::vector<std::shared_ptr<ImageDeliverySlot>>> waiting;
};

struct RemoteImages::Workers {
  Workers(RunLoop& loop, HttpFetchOptions fetch, Decode decoder, const RemoteImagesOptions& options,
          std::weak_ptr<Core> results)
      : runLoop(loop),
        fetchOptions(std::move(fetch)),
        decode(std::move(decoder)),
        wallClock(options.wallClock ? options.wallClock : [] { return static_cast<int64_t>(std::time(nullptr)); }),
        defaultLifetime(options.defaultLifetime),
        count(std::max<size_t>(1, options.workers)),
        maxQueued(options.maxQueued),
        core(std::move(results)) {}

  ~Workers() {
    {
      // Set under the lock so that a worker that has just found the queue empty cannot miss the
      // notification before it sleeps. The fetchers are woken after this, so a wait they leave
      // finds the flag set.
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    for (const std::unique_ptr<HttpFetcher>& fetcher : fetchers) {
      fetcher->wake();
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  /// Queues a fetch of `url`; false when the queue is full. Main thread.
  bool enqueue(const std::string& url) {
    {
      std::lock_guard lock(mutex);
      // URLs already taken by a worker do not count: with 2 workers and a limit of 32, up to 34
      // can be queued or downloading at once.
      if (queue.size() >= maxQueued) {
        return false;
      }
      queue.push_back(url);
    }
    if (threads.empty()) {
      // Fetchers first, all of them: the destructor wakes each while the
      // threads run.
      for (size_t i = 0; i < count; ++i) {
        fetchers.push_back(std::make_unique<HttpFetcher>(fetchOptions.module));
      }
      for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([this, fetcher = fetchers[i].get()] { run(*fetcher); });
      }
    }
    wake.notify_one();
    return true;
  }

  void run(HttpFetcher& fetcher) {
    for (;;) {
      std::string url;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stop || !queue.empty(); });
        // Checked before the queue is read, so URLs still queued at a stop are dropped, not
        // fetched.
        if (stop) {
          return;
        }
        url = std::move(queue.front());
        queue.pop_front();
      }
      std::optional<HttpResponse> response = fetcher.fetch(url, fetchOptions, stop);
      std::shared_ptr<const Image> image;
      std::optional<double> lifetime;
      if (response && !stop) {
        image = decode(response->body, url);
        if (image) {
          lifetime = http::freshnessLifetime(response->headers, wallClock(), defaultLifetime);
        }
      }
      // A stopped fetch also ends with no image; leaving here keeps it from being reported as a
      // failure.
      if (stop) {
        return;
      }
      // Captures copies and nothing of the workers, which may be destroyed before the run loop
      // gets to this.
      runLoop.post([results = core, url = std::move(url), image = std::move(image), lifetime] {
        // The locked pointer keeps the bookkeeping alive through the deliveries, even if a
        // receiver destroys the loader meanwhile.
        if (std::shared_ptr<Core> alive = results.lock()) {
          alive->finish(url, image, lifetime);
        }
      });
    }
  }

  RunLoop& runLoop;
  const HttpFetchOptions fetchOptions;
  const Decode decode;
  const std::function<int64_t()> wallClock;
  const double defaultLifetime;
  const size_t count;
  const size_t maxQueued;
  const std::weak_ptr<Core> core;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  std::atomic<bool> stop{false};
  // Made and joined on the main thread only.
  std::vector<std::unique_ptr<HttpFetcher>> fetchers;
  std::vector<std::thread> threads;
};

RemoteImages::RemoteImages(RunLoop& runLoop, HttpFetchOptions fetchOptions, Decode decode,
                           const RemoteImagesOptions& options)
    : core_(std::make_shared<Core>(options.cache, runLoop)),
      workers_(std::make_unique<Workers>(runLoop, std::move(fetchOptions), std::move(decode), options, core_)) {}

RemoteImages::~RemoteImages() {
  // The workers stop before the bookkeeping goes; results they posted
  // already find no one and are dropped.
  workers_.reset();
  core_.reset();
}

ImageFetch RemoteImages::fetch(const std::string& url, ImageDelivery done) {
  ImageCache::Lookup found = core_->cache.find(url);
  if (found.outcome == ImageCache::Outcome::Hit) {
    return ImageFetch{std::make_shared<Image>(*found.value), ImageRequest()};
  }
  if (found.outcome == ImageCache::Outcome::Failed) {
    return ImageFetch{};
  }
  auto slot = std::make_shared<ImageDeliverySlot>(std::move(done));
  auto waiting = core_->waiting.find(url);
  if (waiting != core_->waiting.end()) {
    waiting->second.push_back(slot);
  } else {
    // Queued before it is recorded as waiting: a refused URL left in the map would make later
    // requests wait for a fetch that never comes. The worker cannot get ahead of the entry made
    // below, since its result is handled on this same thread.
    if (!workers_->enqueue(url)) {
      return ImageFetch{};
    }
    core_->waiting.emplace(url, std::vector<std::shared_ptr<ImageDeliverySlot>>{slot});
  }
  return ImageFetch{nullptr, ImageRequest(std::move(slot))};
}

const ImageCache& RemoteImages::cache() const { return core_->cache; }

}  // namespace quillet::pixbuf
