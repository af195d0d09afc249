// The web views' WebKit part, in a module of its own (quillet_webkit) that is
// loaded with the first web-view window: until then the host maps no WebKit
// library. The module's entry starts GTK when it is not started yet, the
// page bridge and the web context (WebPages.h); code inside the module uses
// those directly, the host through this interface.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/SystemLog.h"
#include "Platform/WebViews.h"

#define QUILLET_WEBKIT_EXPORT __attribute__((visibility("default")))

namespace quillet::webkit {

class WebPages;

class WebkitPart {
 public:
  virtual ~WebkitPart() = default;
  /// The web context, the bridge and the views; for code inside the module.
  virtual WebPages& pages() = 0;
  /// The web-view windows, over GTK windows that show WebKit views.
  virtual WebViews& webViews() = 0;
  /// The page bridge's address.
  virtual std::string bridgeAddress() const = 0;
  /// The folder WebKit loads the page extension from.
  virtual std::string extensionFolder() const = 0;
  /// Whether the page waits in a bridge call (no JavaScript may run in it).
  virtual bool isPageBlocked(uint64_t page) const = 0;
};

/// The module that holds the WebKit part.
inline constexpr const char* kWebkitModule = "quillet_webkit";

/// Starts the part, which the caller owns; null, with the reason in `why`,
/// when GTK cannot open the display, the bridge cannot listen or the page
/// extension is missing. `log` outlives the part.
using NewWebkitPart = WebkitPart* (*)(SystemLog* log, std::string* why);
inline constexpr const char* kNewWebkitPartEntry = "quillet_new_webkit_part";

}  // namespace quillet::webkit
