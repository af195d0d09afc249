// The fetcher's libcurl side, built as a module of its own so that libcurl
// and its TLS libraries are loaded with the first remote image, and
// curl_global_init runs only then.
#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/pixbuf/HttpTransfer.h"

namespace quillet::pixbuf {

namespace {

// Header fields beyond this many bytes in one response are ignored: only a
// few of them matter, and a server must not make the host hold megabytes.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// How long one wait for network events lasts at most; a wake or any event
// ends it sooner.
constexpr int kPollMilliseconds = 1000;

void initializeCurlOnce() {
  static std::once_flag once;
  // Initialised once for the process and never cleaned up: other code in
  // the process may use curl too, and cleanup at exit gains nothing.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Download {
  HttpResponse response;
  size_t maxBytes = 0;
  size_t headerBytes = 0;
};

size_t appendBody(char* data, size_t size, size_t count, void* userData) {
  auto* download = static_cast<Download*>(userData);
  const size_t bytes = size * count;
  if (download->response.body.size() + bytes > download->maxBytes) {
    return 0;  // makes curl stop with a write error
  }
  download->response.body.append(data, bytes);
  return bytes;
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// One header line at a time, the status lines included: a status line
// starts a new response (after a redirect, or a 100 Continue), whose fields
// replace the earlier ones.
size_t collectHeader(char* data, size_t size, size_t count, void* userData) {
  auto* download = static_cast<Download*>(userData);
  const size_t bytes = size * count;
  std::string_view line = withoutLineEnd(std::string_view(data, bytes));
  http::HeaderFields& fields = download->response.headers;
  if (line.substr(0, 5) == "HTTP/") {
    fields.clear();
    download->headerBytes = 0;
    return bytes;
  }
  download->headerBytes += bytes;
  if (line.empty() || download->headerBytes > kMaxHeaderBytes) {
    return bytes;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
    // An obsolete folded line continues the field before it.
    fields.back().second.append(" ").append(line.substr(line.find_first_not_of(" \t")));
    return bytes;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return bytes;
  }
  std::string_view value = line.substr(colon + 1);
  const size_t start = value.find_first_not_of(" \t");
  value = start == std::string_view::npos ? std::string_view() : value.substr(start);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

bool configure(CURL* handle, const std::string& url, const HttpFetchOptions& options, Download& download) {
  const long connectMs = std::max<long>(1, static_cast<long>(options.connectTimeout.count()));
  const long totalMs = std::max<long>(1, static_cast<long>(options.totalTimeout.count()));
  bool set = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // Signals would be the only way curl could time out name lookups, and they
  // are not safe in a program with other threads; the threaded resolver
  // honours the timeouts without them.
  set = set && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075500
  set = set && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
#else
  set = set && curl_easy_setopt(handle, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS}) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS}) == CURLE_OK;
#endif
  set = set && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, totalMs) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  set =
      set && curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes)) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_USERAGENT, "Quillet") == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &download) == CURLE_OK;
  return set;
}

}  // namespace

namespace {

class CurlTransfer final : public HttpTransfer {
 public:
  CurlTransfer() {
    initializeCurlOnce();
    multi_ = curl_multi_init();
  }
  ~CurlTransfer() override {
    if (multi_ != nullptr) {
      curl_multi_cleanup(multi_);
    }
  }
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  void wake() override {
    if (multi_ != nullptr) {
      curl_multi_wakeup(multi_);
    }
  }

  std::optional<HttpResponse> fetch(const std::string& url, const HttpFetchOptions& options,
                                    const std::atomic<bool>& stop) override;

 private:
  CURLM* multi_ = nullptr;
};

std::optional<HttpResponse> CurlTransfer::fetch(const std::string& url, const HttpFetchOptions& options,
                                                const std::atomic<bool>& stop) {
  CURLM* multi = multi_;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (multi == nullptr || !curl || stop) {
    return std::nullopt;
  }
  Download download{{}, options.maxBytes, 0};
  if (!configure(curl.get(), url, options, download) || curl_multi_add_handle(multi, curl.get()) != CURLM_OK) {
    return std::nullopt;
  }
  // The multi interface, rather than one blocking call, so that the wait
  // for the network can be ended by a wake from another thread: a stop
  // never waits for a slow server.
  int running = 1;
  bool failed = false;
  while (running > 0 && !stop) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      failed = true;
      break;
    }
    if (running > 0 && curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
      failed = true;
      break;
    }
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl.get()) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, curl.get());
  if (failed || stop || result != CURLE_OK) {
    return std::nullopt;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    return std::nullopt;
  }
  return std::move(download.response);
}

}  // namespace

}  // namespace quillet::pixbuf

extern "C" QUILLET_HTTP_TRANSFER_EXPORT quillet::pixbuf::HttpTransfer* quillet_new_http_transfer() {
  return new quillet::pixbuf::CurlTransfer();
}
