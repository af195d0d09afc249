// Web-view windows: named top-level windows that each show one web page, and
// the page's questions back to the host (a page calling a script handler,
// requests of the host's URL schemes, navigation decisions, loads finishing,
// the window closing, moving and being resized).
//
// Everything runs on the main thread. The waits that must be synchronous for
// the host (JavaScript evaluation, rendering) spin the main loop inside the
// call and are bounded; the page's questions are asked with a reply the host
// may give later, so a page can stay blocked while the host finishes other
// work first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/Geometry.h"
#include "Library/ScriptValue.h"
#include "Library/WindowStyle.h"
#include "Platform/Windows.h"

namespace quillet {

class WebViewWindow;

/// The page-view preferences that every window shares: a value set applies
/// to the pages of all windows.
enum class WebViewPreference : uint8_t {
  LoadsImagesAutomatically,
  PluginsEnabled,
  JavaEnabled,
  AllowsAnimatedImages,
  AllowsAnimatedImageLooping,
};

/// The encodings a page can be rendered to.
enum class RenderFormat : uint8_t { Pdf, Png, Jpeg, Tiff };

/// How a page is rendered: "screen" as it is shown, "print" as it prints.
enum class MediaStyle : uint8_t { Screen, Print };

struct RenderRequest {
  /// The part of the whole document to render, in document coordinates.
  Rect rect;
  RenderFormat format = RenderFormat::Pdf;
  bool printBackgrounds = true;
  MediaStyle media = MediaStyle::Screen;
  /// The longest the render may take.
  double timeoutSeconds = 10;
};

/// What a JavaScript evaluation gave.
struct JavaScriptResult {
  /// The result as text ("" for a result that is nothing); none when the
  /// script threw, the page could not run it, or the bound was reached.
  std::optional<std::string> text;
  /// The bound was reached: the page's process was ended and it reloads.
  bool timedOut = false;
  /// Why there is no text, for the log.
  std::string error;
};

/// The page's questions and the window's events, answered by the host. A
/// reply may be called at once or later (after the host ran its handler),
/// exactly once; the page waits for it. A reply called after its window
/// was destroyed does nothing. The host may delete the window from inside
/// any of these calls: the backend keeps the window alive until the call
/// has returned.
class WebViewEvents {
 public:
  using HandlerReply = std::function<void(std::optional<ScriptValue> result)>;
  using Decision = std::function<void(bool yes)>;

  /// The page's main frame called runHandler of "Quillet" with a handler
  /// name and a value (none for undefined or null). The reply is the value
  /// that the call returns to the page (none: undefined). The page's
  /// JavaScript is blocked until the reply.
  virtual void pageDidCallHandler(WebViewWindow& window, std::string handlerName, std::optional<ScriptValue> value,
                                  HandlerReply reply) = 0;
  /// A sub-resource request of the page (an image, a script, a frame...)
  /// with a URL of one of the host's schemes (see
  /// WebViews::setInterceptedSchemes): yes cancels it, no lets it load. The
  /// main frame's own navigations are asked through pageWillNavigate only.
  virtual void pageWillRequestURL(WebViewWindow& window, std::string url, Decision cancel) = 0;
  /// The page's main frame is about to navigate to `url` (the URL first
  /// asked for, before any redirect): yes lets it, no leaves the page as it
  /// is. The loads the host starts are asked about too: loadURL with its
  /// URL, loadHTMLString with its base URL, or "about:blank" without one.
  virtual void pageWillNavigate(WebViewWindow& window, std::string url, Decision allow) = 0;
  /// The page's main frame finished loading.
  virtual void pageDidFinishLoad(WebViewWindow& window) = 0;
  /// The user closed the window; it is hidden, not destroyed.
  virtual void windowWillClose(WebViewWindow& window) = 0;
  virtual void windowDidMove(WebViewWindow& window) = 0;
  virtual void windowDidResize(WebViewWindow& window) = 0;
  /// The window stopped being the active one.
  virtual void windowDidDeactivate(WebViewWindow& window) = 0;

 protected:
  ~WebViewEvents() = default;
};

/// One window and its page. Created hidden, off screen (x and y -15000),
/// 640 by 480, borderless. Settings that the platform cannot honour are
/// kept and have no effect.
class WebViewWindow : public Window {
 public:
  // --- The window (Window gives frame() and isVisible()).

  /// Style bits of WindowStyle.h.
  virtual void setStyleMask(uint32_t mask) = 0;
  virtual uint32_t styleMask() const = 0;
  virtual void setLevel(const WindowLevel& level) = 0;
  virtual WindowLevel level() const = 0;
  virtual void setHasShadow(bool shadow) = 0;
  /// Opacity from 0 to 1.
  virtual void setAlphaValue(double alpha) = 0;
  virtual void setOpaque(bool opaque) = 0;
  /// Clicks pass through the window.
  virtual void setIgnoresMouseEvents(bool ignores) = 0;
  /// The window hides while the application is not active.
  virtual void setHidesOnDeactivate(bool hides) = 0;
  /// The window hides when the application is hidden.
  virtual void setCanHide(bool canHide) = 0;
  /// false: a transparent window and page background; true: an opaque
  /// white one.
  virtual void setDrawsBackground(bool draws) = 0;
  virtual void setShouldCloseWithWindow(bool closes) = 0;
  /// Scroll bars of the page's main frame.
  virtual void setAllowsScrolling(bool allows) = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setRepresentedFilename(const std::string& path) = 0;
  virtual void setRepresentedURL(const std::string& url) = 0;
  /// Frames are in bottom-left coordinates.
  virtual void setFrame(const Rect& frame) = 0;
  /// The frame's height less the content's: the title bar, 0 without one.
  virtual double chromeHeight() const = 0;
  /// The visible frame of the screen the window is on.
  virtual Rect screenVisibleFrame() const = 0;
  /// Hides the window.
  virtual void orderOut() = 0;
  /// Shows the window in front without making it the key window.
  virtual void orderFrontRegardless() = 0;
  /// Shows the window in front, makes it the key window and activates the
  /// application.
  virtual void makeKeyAndActivate() = 0;
  virtual bool isKeyWindow() const = 0;

  // --- The page.

  /// Loads a URL (http, https, file, data...) in the main frame.
  virtual void loadURL(const std::string& url) = 0;
  /// Loads HTML text; relative references resolve against `baseURL`.
  virtual void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) = 0;
  /// Evaluates JavaScript in the main frame and waits for its result, at
  /// most `timeoutSeconds`, spinning the main loop meanwhile. A page that
  /// calls the host while it evaluates asks its question nested.
  virtual JavaScriptResult evaluateJavaScript(const std::string& script, double timeoutSeconds) = 0;
  /// Searches from the selection, forward or backward; a match becomes the
  /// selection.
  virtual bool findString(const std::string& text, bool forwards, bool caseSensitive, bool wraps) = 0;
  /// The frame of the whole document (not only the part on screen).
  virtual Rect documentFrame() = 0;
  /// The encoded bytes of a part of the page; none, with `error` set, when
  /// it cannot be rendered (an empty rectangle, the bound reached).
  virtual std::optional<std::string> render(const RenderRequest& request, std::string& error) = 0;
};

class WebViews {
 public:
  virtual ~WebViews() = default;
  /// False where there are no web views (no desktop): createWindow then
  /// gives none.
  virtual bool available() const = 0;
  /// Why they are not available, for the log.
  virtual std::string unavailableReason() const { return "web-view windows need a desktop"; }
  /// A new hidden window whose page and window report to `events`; none
  /// when web views are not available. The window lives as long as the
  /// last reference to it.
  virtual std::shared_ptr<WebViewWindow> createWindow(const std::string& name, WebViewEvents& events) = 0;
  /// The schemes (lower case, without ":") whose requests are asked about
  /// through pageWillRequestURL. "file" among them asks about file URLs.
  virtual void setInterceptedSchemes(std::vector<std::string> schemes) = 0;
  virtual void setPreference(WebViewPreference preference, bool value) = 0;
  /// Removes every cached response from the memory and disk caches.
  virtual void clearCaches() = 0;
  /// The live windows, front-most first.
  virtual std::vector<WebViewWindow*> windowsInStackingOrder() const = 0;
};

/// The web views of a session without a desktop: none.
WebViews& unavailableWebViews();

}  // namespace quillet
