// Web-view windows in memory for the host's tests: every setting is plain
// state a test reads, and the test plays the page (calls a handler, requests
// a URL, navigates, finishes a load) and the user (closes, moves, resizes).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WebViews.h"

namespace quillet::sim {

class SimWebViews;

class SimWebViewWindow final : public WebViewWindow {
 public:
  SimWebViewWindow(SimWebViews& owner, std::string windowName, WebViewEvents& windowEvents);
  ~SimWebViewWindow() override;
  SimWebViewWindow(const SimWebViewWindow&) = delete;
  SimWebViewWindow& operator=(const SimWebViewWindow&) = delete;

  Rect frame() const override { return frameRect; }
  bool isVisible() const override { return visible; }
  void setStyleMask(uint32_t mask) override { style = mask; }
  uint32_t styleMask() const override { return style; }
  void setLevel(const WindowLevel& level) override { windowLevel = level; }
  WindowLevel level() const override { return windowLevel; }
  void setHasShadow(bool shadow) override { hasShadow = shadow; }
  void setAlphaValue(double alpha) override { alphaValue = alpha; }
  void setOpaque(bool isOpaque) override { opaque = isOpaque; }
  void setIgnoresMouseEvents(bool ignores) override { ignoresMouseEvents = ignores; }
  void setHidesOnDeactivate(bool hides) override { hidesOnDeactivate = hides; }
  void setCanHide(bool hides) override { canHide = hides; }
  void setDrawsBackground(bool draws) override { drawsBackground = draws; }
  void setShouldCloseWithWindow(bool closes) override { shouldCloseWithWindow = closes; }
  void setAllowsScrolling(bool allows) override { allowsScrolling = allows; }
  void setTitle(const std::string& text) override { title = text; }
  void setRepresentedFilename(const std::string& path) override { representedFilename = path; }
  void setRepresentedURL(const std::string& url) override { representedURL = url; }
  void setFrame(const Rect& f) override;
  /// A title bar of `titleBarHeight` while the style is titled.
  double chromeHeight() const override { return (style & kWindowStyleTitled) ? titleBarHeight : 0; }
  Rect screenVisibleFrame() const override { return screenFrame; }
  void orderOut() override;
  void orderFrontRegardless() override;
  void makeKeyAndActivate() override;
  bool isKeyWindow() const override { return key; }

  void loadURL(const std::string& url) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
  JavaScriptResult evaluateJavaScript(const std::string& script, double timeoutSeconds) override;
  bool findString(const std::string& text, bool forwards, bool caseSensitive, bool wraps) override;
  Rect documentFrame() override { return Rect{{0, 0}, documentSize}; }
  std::optional<std::string> render(const RenderRequest& request, std::string& error) override;

  // --- The page, played by the test. Each answers the host's reply when it
  // came before the call returned.

  /// The page calls runHandler of "Quillet".
  std::optional<std::optional<ScriptValue>> callHandler(const std::string& handler, std::optional<ScriptValue> value);
  /// The page requests a URL of an intercepted scheme: whether it was cancelled.
  std::optional<bool> requestURL(const std::string& url);
  /// The main frame navigates to `url`: whether it was let through (none
  /// while the host has not decided yet). A navigation let through, now or
  /// later, becomes the page's URL.
  std::optional<bool> navigate(const std::string& url);
  /// The main frame finished loading.
  void finishLoad();
  /// The user closes the window with its close button: it hides.
  void userClose();
  /// The user moves or resizes the window.
  void userSetFrame(const Rect& f);
  void deactivate();

  const std::string name;
  WebViewEvents& events;

  uint32_t style = kWindowStyleBorderless;
  WindowLevel windowLevel{LevelBand::NormalLevel, 4};
  std::optional<bool> hasShadow;
  double alphaValue = 1;
  bool opaque = true;
  bool ignoresMouseEvents = false;
  bool hidesOnDeactivate = false;
  bool canHide = true;
  bool drawsBackground = true;
  bool shouldCloseWithWindow = false;
  bool allowsScrolling = true;
  std::string title;
  std::string representedFilename;
  std::string representedURL;
  Rect frameRect{{-15000, -15000}, {640, 480}};
  int setFrameCount = 0;
  double titleBarHeight = 22;
  Rect screenFrame{{0, 0}, {1920, 1056}};
  bool visible = false;
  bool key = false;

  /// The page's loads, in order: a URL, or HTML text with its base URL.
  /// Each is asked about as a navigation first, as a real page does.
  struct Load {
    std::string url;
    std::optional<std::string> html;
    std::optional<std::string> baseURL;
    bool operator==(const Load&) const = default;
  };
  std::vector<Load> loads;
  /// The URL the page shows.
  std::string currentURL;
  /// What the page's JavaScript gives; by default "" for every script.
  std::function<JavaScriptResult(const std::string& script)> javaScript;
  std::vector<std::string> evaluated;
  /// The page's text, searched by findString; the selection is a range of it.
  std::string pageText;
  size_t selectionStart = 0;
  size_t selectionLength = 0;
  Size documentSize{800, 600};
  std::vector<RenderRequest> renders;

 private:
  SimWebViews& owner_;
  /// Lets a reply that comes after the window went do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SimWebViews final : public WebViews {
 public:
  bool available() const override { return isAvailable; }
  std::shared_ptr<WebViewWindow> createWindow(const std::string& name, WebViewEvents& events) override;
  void setInterceptedSchemes(std::vector<std::string> schemes) override { interceptedSchemes = std::move(schemes); }
  void setPreference(WebViewPreference preference, bool value) override;
  void clearCaches() override { ++clearCacheCount; }
  std::vector<WebViewWindow*> windowsInStackingOrder() const override;

  /// The live window of that name; null when there is none.
  SimWebViewWindow* window(const std::string& name) const;
  /// Brings a window to the front of the stacking order.
  void raise(SimWebViewWindow& window);
  void forget(SimWebViewWindow& window);

  bool isAvailable = true;
  std::vector<std::string> interceptedSchemes;
  /// The shared preferences, by WebViewPreference.
  std::optional<bool> preferences[5];
  int clearCacheCount = 0;
  int createdCount = 0;
  /// Live windows, front-most first.
  std::vector<SimWebViewWindow*> stacking;
};

}  // namespace quillet::sim
