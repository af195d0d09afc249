// What the HTTP module hands the fetcher: one transfer engine per fetcher.
// The module that implements it (curl/CurlTransfer.cpp, over libcurl) is
// loaded on the first fetch.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "Platform/pixbuf/HttpFetch.h"

#define QUILLET_HTTP_TRANSFER_EXPORT __attribute__((visibility("default")))

namespace quillet::pixbuf {

class QUILLET_HTTP_TRANSFER_EXPORT HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;
  /// See HttpFetcher::fetch.
  virtual std::optional<HttpResponse> fetch(const std::string& url, const HttpFetchOptions& options,
                                            const std::atomic<bool>& stop) = 0;
  /// See HttpFetcher::wake.
  virtual void wake() = 0;
};

/// The module's entry: a new transfer engine, which the caller deletes.
using NewHttpTransfer = HttpTransfer* (*)();
inline constexpr const char* kNewHttpTransferEntry = "quillet_new_http_transfer";

}  // namespace quillet::pixbuf
