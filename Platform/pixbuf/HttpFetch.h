// One HTTP or HTTPS download, with time limits, a size limit, the final
// response's header fields, and a stop that another thread can pull at any
// moment. The transfers are libcurl's, in a module loaded with the first
// fetcher (kHttpModule): a host that never fetches never loads libcurl.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Library/HttpCaching.h"

namespace quillet::pixbuf {

class HttpTransfer;

/// The module that does the transfers.
inline constexpr const char* kHttpModule = "quillet_curl";

struct HttpFetchOptions {
  /// Time allowed to connect to the server.
  std::chrono::milliseconds connectTimeout{10000};
  /// Time allowed for the whole fetch, redirects included.
  std::chrono::milliseconds totalTimeout{20000};
  /// Largest body accepted.
  size_t maxBytes = 32 * 1024 * 1024;
  /// The module that does the transfers; without it every fetch fails.
  std::string module = kHttpModule;
};

struct HttpResponse {
  std::string body;
  /// The fields of the last response (after redirects).
  http::HeaderFields headers;
};

/// Fetches one URL at a time on the thread that calls fetch. Only
/// "http:" and "https:" are fetched, redirects included; anything but a
/// 2xx answer is a failure. The HTTP module is loaded (once for the
/// process) when the first fetcher is made; when it cannot be, that is one
/// log line and every fetch fails.
class HttpFetcher {
 public:
  explicit HttpFetcher(const std::string& module = kHttpModule);
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  /// The body and header fields at `url`; none on any failure, and as soon
  /// as `stop` is set (after a wake).
  std::optional<HttpResponse> fetch(const std::string& url, const HttpFetchOptions& options,
                                    const std::atomic<bool>& stop);
  /// Makes a fetch in progress look at its stop flag now, instead of at its
  /// next network event. Callable from any thread while the fetcher lives.
  void wake();

 private:
  std::unique_ptr<HttpTransfer> transfer_;
};

}  // namespace quillet::pixbuf
