/*
 * Web views for a session that has none: queries come back false or empty, and settings are
 * ignored.
 */
#include "Platform/WebViews.h"

namespace quillet {

namespace {

class UnavailableWebViews final : public WebViews {
 public:
  bool available() const override { return false; }
  // Callers must check for null; the events object is neither kept nor called.
  std::shared_ptr<WebViewWindow> createWindow(const std::string&, WebViewEvents&) override { return nullptr; }
  void setInterceptedSchemes(std::vector<std::string>) override {}
  void setPreference(WebViewPreference, bool) override {}
  void clearCaches() override {}
  std::vector<WebViewWindow*> windowsInStackingOrder() const override { return {}; }
};

}  // namespace

WebViews& unavailableWebViews() {
  static UnavailableWebViews webViews;
  return webViews;
}

}  // namespace quillet
