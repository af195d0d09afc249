// Web-view windows over GTK 3 and WebKitGTK: each window is a GtkWindow that
// holds one WebKitWebView made by WebPages (so every page shares one web
// process and has the page object), and the page bridge's calls go to the
// window whose page made them.
//
// Frames are in the host's bottom-left coordinates of the primary monitor;
// the window's own position is set with static gravity, so the numbers are
// the content's and the title bar the window manager adds (its frame
// extents) is counted above it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/WebViews.h"

typedef struct _GtkWidget GtkWidget;          // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _WebKitWebView WebKitWebView;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef union _GdkEvent GdkEvent;             // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GError GError;                // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GdkPixbuf GdkPixbuf;          // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::webkit {

class WebPages;
class GtkWebViews;
class PendingPageCall;

class GtkWebViewWindow final : public WebViewWindow, public std::enable_shared_from_this<GtkWebViewWindow> {
 public:
  GtkWebViewWindow(GtkWebViews& owner, std::string name, WebViewEvents& events);
  ~GtkWebViewWindow() override;
  GtkWebViewWindow(const GtkWebViewWindow&) = delete;
  GtkWebViewWindow& operator=(const GtkWebViewWindow&) = delete;

  Rect frame() const override;
  bool isVisible() const override;
  void setStyleMask(uint32_t mask) override;
  uint32_t styleMask() const override { return style_; }
  void setLevel(const WindowLevel& level) override;
  WindowLevel level() const override { return level_; }
  void setHasShadow(bool shadow) override { hasShadow_ = shadow; }
  void setAlphaValue(double alpha) override;
  void setOpaque(bool opaque) override;
  void setIgnoresMouseEvents(bool ignores) override;
  void setHidesOnDeactivate(bool hides) override { hidesOnDeactivate_ = hides; }
  void setCanHide(bool canHide) override { canHide_ = canHide; }
  void setDrawsBackground(bool draws) override;
  void setShouldCloseWithWindow(bool closes) override { shouldCloseWithWindow_ = closes; }
  void setAllowsScrolling(bool allows) override;
  void setTitle(const std::string& title) override;
  void setRepresentedFilename(const std::string& path) override { representedFilename_ = path; }
  void setRepresentedURL(const std::string& url) override { representedURL_ = url; }
  void setFrame(const Rect& frame) override;
  double chromeHeight() const override;
  Rect screenVisibleFrame() const override;
  void orderOut() override;
  void orderFrontRegardless() override;
  void makeKeyAndActivate() override;
  bool isKeyWindow() const override;

  void loadURL(const std::string& url) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
  JavaScriptResult evaluateJavaScript(const std::string& script, double timeoutSeconds) override;
  bool findString(const std::string& text, bool forwards, bool caseSensitive, bool wraps) override;
  Rect documentFrame() override;
  std::optional<std::string> render(const RenderRequest& request, std::string& error) override;

  const std::string& name() const { return name_; }
  WebViewEvents& events() { return events_; }
  GtkWidget* gtkWindow() const { return window_; }
  WebKitWebView* view() const { return view_; }
  uint64_t pageId() const;

 private:
  friend class GtkWebViews;

  void applyRealizedState();
  /// For a decorated window never shown: asks the window manager for the
  /// frame it will put around the window and waits for the answer at most
  /// 100 ms; at once without a window manager.
  void learnFrameExtents() const;
  void applySize();
  void applyBackground();
  void show(bool activate);
  /// The page's main frame is about to request `url` (asked by the page
  /// extension, the page waiting for the answer).
  void mainFrameWillLoad(const std::string& url, const std::shared_ptr<PendingPageCall>& reply);
  /// The document's snapshot cut to the request's rectangle, in `pixbuf`;
  /// false, with `error` set, when there is none.
  bool snapshot(const RenderRequest& request, std::string& error, GdkPixbuf*& pixbuf);
  std::optional<std::string> printedPdf(const RenderRequest& request, std::string& error);
  std::optional<std::string> rasterPdf(const RenderRequest& request, std::string& error);
  /// The rectangle as the page prints ("print" media style): the printed
  /// page drawn into a picture of the rectangle's size.
  bool printedPicture(const RenderRequest& request, std::string& error, GdkPixbuf*& pixbuf);
  void loadApproved(const std::string& url, std::optional<std::string> html);

  static void onRealize(GtkWidget* widget, void* self);
  static int onMapped(GtkWidget* widget, GdkEvent* event, void* self);
  static int onDelete(GtkWidget* widget, GdkEvent* event, void* self);
  static int onPropertyNotify(GtkWidget* widget, GdkEvent* event, void* self);
  static int onConfigure(GtkWidget* widget, GdkEvent* event, void* self);
  static void onActiveChanged(GtkWidget* widget, void* property, void* self);
  static void onLoadChanged(WebKitWebView* view, int event, void* self);
  static int onLoadFailed(WebKitWebView* view, int event, char* uri, GError* error, void* self);

  GtkWebViews& owner_;
  const std::string name_;
  WebViewEvents& events_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  uint32_t style_ = kWindowStyleBorderless;
  WindowLevel level_{LevelBand::NormalLevel, 4};
  double alpha_ = 1;
  bool hasShadow_ = true;
  bool opaque_ = true;
  bool drawsBackground_ = true;
  bool ignoresMouse_ = false;
  bool hidesOnDeactivate_ = false;
  bool canHide_ = true;
  bool shouldCloseWithWindow_ = false;
  bool allowsScrolling_ = true;
  std::string representedFilename_;
  std::string representedURL_;
  /// The frame asked for or last reported by the window system, bottom-left.
  Rect frame_{{-15000, -15000}, {640, 480}};
  /// The frame last asked for and the title bar's height it was placed with.
  struct Placement {
    Rect frame;
    double chrome = 0;
  };
  std::optional<Placement> placed_;
  /// The URL of the host's own load being started, asked about already.
  std::optional<std::string> approvedLoad_;
  /// The load under way failed: its end is not a finished load.
  bool loadFailed_ = false;
  bool wasActive_ = false;
  /// Mapped at least once: the window manager has framed it.
  bool everMapped_ = false;
  /// The frame extents were asked for the current decorations.
  mutable bool extentsAsked_ = false;
  /// The last search, so that the same one again moves to the next match.
  std::string lastFind_;
  unsigned lastFindOptions_ = 0;
  bool hasLastFind_ = false;
};

class GtkWebViews final : public WebViews {
 public:
  GtkWebViews(WebPages& pages, SystemLog& log);
  ~GtkWebViews() override;
  GtkWebViews(const GtkWebViews&) = delete;
  GtkWebViews& operator=(const GtkWebViews&) = delete;

  bool available() const override { return true; }
  std::shared_ptr<WebViewWindow> createWindow(const std::string& name, WebViewEvents& events) override;
  void setInterceptedSchemes(std::vector<std::string> schemes) override;
  void setPreference(WebViewPreference preference, bool value) override;
  void clearCaches() override;
  std::vector<WebViewWindow*> windowsInStackingOrder() const override;

  WebPages& pages() { return pages_; }
  SystemLog& log() { return log_; }
  /// The live window that shows `page`; null when none does.
  GtkWebViewWindow* windowForPage(uint64_t page) const;

 private:
  friend class GtkWebViewWindow;

  void forget(GtkWebViewWindow& window);
  /// Whether the host is the active application: one of its windows (web
  /// view or not, GTK or not) has the keyboard focus, or one of its menus
  /// is up.
  bool applicationActive() const;
  void raise(GtkWebViewWindow& window);
  void applyPreferences(WebKitWebView* view) const;

  WebPages& pages_;
  SystemLog& log_;
  /// Live windows, front-most first.
  std::vector<GtkWebViewWindow*> stacking_;
  bool fileUrlsToHost_ = false;
  std::array<std::optional<bool>, 5> preferences_{};
};

}  // namespace quillet::webkit
