// The web views of the desktop: the WebKit part (WebkitPart.h) is loaded with
// the first window a utility asks for, so a host that opens none maps no
// WebKit library.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/WebViews.h"
#include "Platform/webkit/WebkitPart.h"

namespace quillet::desktop {

class WebkitLoader {
 public:
  /// `module` is the module's name (the real one unless a test asks for
  /// another).
  explicit WebkitLoader(SystemLog& log, std::string module = webkit::kWebkitModule);
  ~WebkitLoader();
  WebkitLoader(const WebkitLoader&) = delete;
  WebkitLoader& operator=(const WebkitLoader&) = delete;

  /// The part, loaded and started on the first call. Null when the module
  /// is absent (the module log has its one line) or the part cannot start
  /// (one line in the system log); later calls answer null without trying
  /// again.
  webkit::WebkitPart* part();
  /// The part when it is loaded already; never loads it.
  webkit::WebkitPart* loaded() const { return part_.get(); }
  /// Whether loading was tried and failed.
  bool failed() const { return tried_ && !part_; }
  const std::string& failure() const { return failure_; }
  /// Runs once, right after the part has started (it may have opened GTK's
  /// display).
  void onStarted(std::function<void()> started) { started_ = std::move(started); }

 private:
  SystemLog& log_;
  std::string module_;
  std::unique_ptr<webkit::WebkitPart> part_;
  bool tried_ = false;
  std::string failure_;
  std::function<void()> started_;
};

/// Web views that load the WebKit part with the first window; the settings
/// given before then are handed to it as it starts.
class LazyWebViews final : public WebViews {
 public:
  explicit LazyWebViews(WebkitLoader& loader) : loader_(loader) {}

  /// True until loading the part failed.
  bool available() const override { return !loader_.failed(); }
  std::string unavailableReason() const override;
  std::shared_ptr<WebViewWindow> createWindow(const std::string& name, WebViewEvents& events) override;
  void setInterceptedSchemes(std::vector<std::string> schemes) override;
  void setPreference(WebViewPreference preference, bool value) override;
  void clearCaches() override;
  std::vector<WebViewWindow*> windowsInStackingOrder() const override;

 private:
  WebViews* loaded() const;

  WebkitLoader& loader_;
  std::optional<std::vector<std::string>> schemes_;
  std::array<std::optional<bool>, 5> preferences_{};
};

}  // namespace quillet::desktop
