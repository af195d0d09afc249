/*
 * Forwards fetches to a transfer object created by a module loaded at run time; without the module
 * that object stays null and fetches return none.
 */
#include "Platform/pixbuf/HttpFetch.h"

#include "Platform/Modules.h"
#include "Platform/pixbuf/HttpTransfer.h"

namespace quillet::pixbuf {

HttpFetcher::HttpFetcher(const std::string& module) {
  if (const Module* loaded = loadModule(module, {kNewHttpTransferEntry})) {
    auto make = reinterpret_cast<NewHttpTransfer>(loaded->symbol(kNewHttpTransferEntry));
    transfer_.reset(make());
  }
}

// Defined here because deleting the transfer needs its complete type, which the header only
// declares.
HttpFetcher::~HttpFetcher() = default;

void HttpFetcher::wake() {
  if (transfer_) {
    transfer_->wake();
  }
}

std::optional<HttpResponse> HttpFetcher::fetch(const std::string& url, const HttpFetchOptions& options,
                                               const std::atomic<bool>& stop) {
  if (!transfer_ || stop) {
    return std::nullopt;
  }
  return transfer_->fetch(url, options, stop);
}

}  // namespace quillet::pixbuf
