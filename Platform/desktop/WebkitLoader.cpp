/*
 * Puts off loading the web view module until a window is first asked for. The loader makes one
 * attempt and keeps either the part or the reason it failed. Settings made before then are held
 * here and handed over when a window request brings the part up; once it is loaded, calls go
 * straight to it.
 */
#include "Platform/desktop/WebkitLoader.h"

#include <utility>

#include "Platform/Modules.h"

namespace quillet::desktop {

WebkitLoader::WebkitLoader(SystemLog& log, std::string module) : log_(log), module_(std::move(module)) {}

WebkitLoader::~WebkitLoader() = default;

webkit::WebkitPart* WebkitLoader::part() {
  if (part_ || tried_) {
    return part_.get();
  }
  // Set before the attempt, so a failed load is not repeated: later calls return null from the
  // check above.
  tried_ = true;
  const Module* module = loadModule(module_, {webkit::kNewWebkitPartEntry});
  if (module == nullptr) {
    failure_ = "the module " + module_ + " could not be loaded";
    return nullptr;  // the module loader has said so, once
  }
  std::string why;
  auto start = reinterpret_cast<webkit::NewWebkitPart>(module->symbol(webkit::kNewWebkitPartEntry));
  part_.reset(start(&log_, &why));
  if (!part_) {
    failure_ = why;
    log_.write("web view: " + why + "; web-view windows are not shown");
  } else if (started_) {
    // Runs at most once, with part_ already set and before part() returns to its caller.
    started_();
  }
  return part_.get();
}

std::string LazyWebViews::unavailableReason() const {
  if (loader_.failed()) {
    return "web-view windows cannot be shown: " + loader_.failure();
  }
  return WebViews::unavailableReason();
}

WebViews* LazyWebViews::loaded() const {
  webkit::WebkitPart* part = loader_.loaded();
  return part != nullptr ? &part->webViews() : nullptr;
}

std::shared_ptr<WebViewWindow> LazyWebViews::createWindow(const std::string& name, WebViewEvents& events) {
  // Must be read before part(), which may load the module and so hide that this call was the one
  // that did.
  const bool first = loader_.loaded() == nullptr;
  webkit::WebkitPart* part = loader_.part();
  if (part == nullptr) {
    return nullptr;
  }
  WebViews& webViews = part->webViews();
  if (first) {
    if (schemes_) {
      webViews.setInterceptedSchemes(*schemes_);
    }
    for (size_t i = 0; i < preferences_.size(); ++i) {
      // A preference nobody set is skipped, leaving the part's own value in place.
      if (preferences_.at(i)) {
        webViews.setPreference(static_cast<WebViewPreference>(i), *preferences_.at(i));
      }
    }
  }
  return webViews.createWindow(name, events);
}

void LazyWebViews::setInterceptedSchemes(std::vector<std::string> schemes) {
  if (WebViews* webViews = loaded()) {
    webViews->setInterceptedSchemes(std::move(schemes));
  } else {
    // Kept rather than forwarded, so that a setting alone does not load the module; a later call
    // replaces the whole list.
    schemes_ = std::move(schemes);
  }
}

void LazyWebViews::setPreference(WebViewPreference preference, bool value) {
  if (WebViews* webViews = loaded()) {
    webViews->setPreference(preference, value);
  } else {
    preferences_.at(static_cast<size_t>(preference)) = value;
  }
}

void LazyWebViews::clearCaches() {
  // Nothing is cached before the first window.
  if (WebViews* webViews = loaded()) {
    webViews->clearCaches();
  }
}

std::vector<WebViewWindow*> LazyWebViews::windowsInStackingOrder() const {
  WebViews* webViews = loaded();
  return webViews != nullptr ? webViews->windowsInStackingOrder() : std::vector<WebViewWindow*>{};
}

}  // namespace quillet::desktop
