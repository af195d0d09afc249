// Web-view windows over GTK and real WebKit: the window's frame and
// properties read back from the X server, the page's handler calls, the
// navigation decisions, loads, closing, evaluation and text search. One set
// of windows (and so one web process) serves every test.
#include <poppler.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include "Library/ScriptValue.h"
#include "Platform/webkit/GtkWebViews.h"
#include "Platform/webkit/WebPages.h"
#include "tests/Webkit/WebkitFixture.h"
#include "tests/Webkit/WebkitSession.h"
#include "tests/session/MainLoopPump.h"

namespace quillet::webkit {
namespace {

using test::LinesLog;

// What the windows told the host; navigations are let through unless the
// test holds them.
class Recorder final : public WebViewEvents {
 public:
  struct Call {
    std::string handler;
    std::optional<ScriptValue> value;
  };

  void pageDidCallHandler(WebViewWindow& /*window*/, std::string handlerName, std::optional<ScriptValue> value,
                          HandlerReply reply) override {
    calls.push_back({std::move(handlerName), std::move(value)});
    if (onCall) {
      onCall();
    }
    reply(answer);
  }
  void pageWillRequestURL(WebViewWindow& /*window*/, std::string url, Decision cancel) override {
    requested.push_back(std::move(url));
    cancel(true);
  }
  void pageWillNavigate(WebViewWindow& /*window*/, std::string url, Decision allow) override {
    navigations.push_back(url);
    if (holdNavigations) {
      held.push_back(std::move(allow));
    } else {
      allow(url.find("vetoed") == std::string::npos);
    }
  }
  void pageDidFinishLoad(WebViewWindow& /*window*/) override { ++loads; }
  void windowWillClose(WebViewWindow& window) override {
    ++closes;
    if (onClose) {
      onClose(window);
    }
  }
  void windowDidMove(WebViewWindow& /*window*/) override { ++moves; }
  void windowDidResize(WebViewWindow& /*window*/) override { ++resizes; }
  void windowDidDeactivate(WebViewWindow& /*window*/) override { ++deactivations; }

  std::optional<ScriptValue> answer;
  std::vector<Call> calls;
  std::vector<std::string> requested;
  std::vector<std::string> navigations;
  bool holdNavigations = false;
  std::vector<Decision> held;
  int loads = 0;
  int closes = 0;
  int moves = 0;
  int resizes = 0;
  int deactivations = 0;
  std::function<void(WebViewWindow&)> onClose;
  std::function<void()> onCall;
};

class GtkWebViewsTest : public WebkitTest<GtkWebViewsTest> {
 protected:
  static void SetUpTestSuite() {
    startPages();
    if (pages_ != nullptr) {
      webViews_ = new GtkWebViews(*pages_, *log_);
    }
  }

  void SetUp() override {
    WebkitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NE(webViews_, nullptr);
    events_ = std::make_unique<Recorder>();
    window_ = webViews_->createWindow("panel", *events_);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    window_.reset();
    events_.reset();
  }

  GtkWebViewWindow& gtk() const { return static_cast<GtkWebViewWindow&>(*window_); }

  std::string title() const {
    const char* text = webkit_web_view_get_title(gtk().view());
    return text != nullptr ? text : "";
  }
  std::string uri() const {
    const char* text = webkit_web_view_get_uri(gtk().view());
    return text != nullptr ? text : "";
  }
  void loadHtml(const std::string& html, const std::optional<std::string>& base = std::nullopt) {
    const int before = events_->loads;
    window_->loadHTMLString(html, base);
    ASSERT_TRUE(pumpUntil([&] { return events_->loads > before; })) << "the page did not finish loading";
  }

  static GtkWebViews* webViews_;
  std::unique_ptr<Recorder> events_;
  std::shared_ptr<WebViewWindow> window_;
};

GtkWebViews* GtkWebViewsTest::webViews_ = nullptr;

TEST_F(GtkWebViewsTest, WindowStartsHiddenOffScreenAndOpensAtTheFrameAskedFor) {
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->frame(), (Rect{{-15000, -15000}, {640, 480}}));
  const Rect asked{{100, 200}, {300, 150}};
  window_->setFrame(asked);
  window_->orderFrontRegardless();
  GdkWindow* gdk = nullptr;
  // Bottom-left coordinates: the top edge is 200 + 150 up from the primary
  // monitor's bottom.
  GdkRectangle primary{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &primary);
  const int expectedTop = primary.y + primary.height - 350;
  int x = 0;
  int y = 0;
  ASSERT_TRUE(pumpUntil([&] {
    gdk = gtk_widget_get_window(gtk().gtkWindow());
    if (gdk == nullptr || !gdk_window_is_viewable(gdk)) {
      return false;
    }
    gdk_window_get_origin(gdk, &x, &y);
    return x == 100 && y == expectedTop && gdk_window_get_width(gdk) == 300 && gdk_window_get_height(gdk) == 150;
  })) << "at "
      << x << "," << y << " " << (gdk != nullptr ? gdk_window_get_width(gdk) : 0) << "x"
      << (gdk != nullptr ? gdk_window_get_height(gdk) : 0);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->frame(), asked);
  // A borderless window has no title bar.
  EXPECT_EQ(window_->chromeHeight(), 0);
  // A transparent background is possible: the window has a 32-bit visual.
  EXPECT_EQ(gdk_visual_get_depth(gdk_window_get_visual(gdk)), 32);
  window_->orderOut();
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(GtkWebViewsTest, TitledWindowsFrameIsPlacedWithTheWindowManagersTitleBar) {
  if (!test::webkitWindowManager()) {
    GTEST_SKIP() << "no window manager";
  }
  window_->setStyleMask(kWindowStyleTitled | kWindowStyleClosable);
  window_->setFrame(Rect{{100, 200}, {300, 150}});
  window_->orderFrontRegardless();
  GdkRectangle primary{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &primary);
  // The frame's top edge is 200 + 150 up from the primary monitor's bottom.
  const int top = primary.y + primary.height - 350;
  const auto placedWith = [&](double chrome) {
    GdkWindow* gdk = gtk_widget_get_window(gtk().gtkWindow());
    if (gdk == nullptr || !gdk_window_is_viewable(gdk) || window_->chromeHeight() != chrome) {
      return false;
    }
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gdk, &originX, &originY);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return originX == 100 && originY == top + static_cast<int>(chrome) &&
           gdk_window_get_height(gdk) == 150 - static_cast<int>(chrome) && frame.y == top;
  };
  // The title bar openbox draws, from its _NET_FRAME_EXTENTS.
  ASSERT_TRUE(pumpUntil([&] { return window_->chromeHeight() > 0; }));
  const double chrome = window_->chromeHeight();
  EXPECT_TRUE(pumpUntil([&] { return placedWith(chrome); })) << "chrome " << chrome;
  EXPECT_EQ(window_->frame(), (Rect{{100, 200}, {300, 150}}));
  // A title bar that changes places the window again.
  const long extents[] = {0, 0, static_cast<long>(chrome) + 10, 0};  // NOLINT(google-runtime-int)
  gdk_property_change(gtk_widget_get_window(gtk().gtkWindow()), gdk_atom_intern("_NET_FRAME_EXTENTS", FALSE),
                      gdk_atom_intern("CARDINAL", FALSE), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(extents), 4);
  EXPECT_TRUE(pumpUntil([&] {
    GdkWindow* gdk = gtk_widget_get_window(gtk().gtkWindow());
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gdk, &originX, &originY);
    return originY == top + static_cast<int>(chrome) + 10 &&
           gdk_window_get_height(gdk) == 140 - static_cast<int>(chrome);
  }));
}

// The root window's _NET_SUPPORTING_WM_CHECK taken away for as long as
// the object lives: to the host, no window manager runs.
class WindowManagerHidden {
 public:
  WindowManagerHidden() : display_(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())) {
    atom_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;  // NOLINT(google-runtime-int)
    unsigned long after = 0;  // NOLINT(google-runtime-int)
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom_, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      if (count == 1) {
        check_ = *reinterpret_cast<XID*>(data);
      }
      XFree(data);
    }
    XDeleteProperty(display_, DefaultRootWindow(display_), atom_);
    XSync(display_, False);
  }
  ~WindowManagerHidden() {
    if (check_ != None) {
      XChangeProperty(display_, DefaultRootWindow(display_), atom_, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check_), 1);
      XSync(display_, False);
    }
  }
  WindowManagerHidden(const WindowManagerHidden&) = delete;
  WindowManagerHidden& operator=(const WindowManagerHidden&) = delete;

 private:
  Display* display_;
  Atom atom_ = None;
  XID check_ = None;
};

// The root y of the top edge of a frame at bottom-left `y`, `height` high.
int rootTopOf(double y, double height) {
  GdkRectangle primary{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &primary);
  return primary.y + primary.height - static_cast<int>(y + height);
}

// Whether `window` is shown with its frame's top edge (title bar included)
// at root y `top` and its content `height` high.
bool shownWithFrameTop(const GtkWebViewWindow& window, int top, int height) {
  GdkWindow* gdk = gtk_widget_get_window(window.gtkWindow());
  if (gdk == nullptr || !gdk_window_is_viewable(gdk)) {
    return false;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return frame.y == top && gdk_window_get_height(gdk) == height;
}

TEST_F(GtkWebViewsTest, TitledWindowNeverShownKnowsItsTitleBarBeforeItIsPlaced) {
  window_->setStyleMask(kWindowStyleTitled | kWindowStyleClosable);
  // Asked of openbox and answered before chromeHeight returns, nothing of
  // the main loop run; without a window manager, nothing to ask.
  const double chrome = window_->chromeHeight();
  if (test::webkitWindowManager()) {
    EXPECT_GT(chrome, 0);
  } else {
    EXPECT_EQ(chrome, 0);
  }
  EXPECT_FALSE(window_->isVisible());
  window_->setFrame(Rect{{100, 200}, {300, 150}});
  window_->orderFrontRegardless();
  // Shown with the title bar it was placed with.
  EXPECT_TRUE(pumpUntil([&] { return shownWithFrameTop(gtk(), rootTopOf(200, 150), 150 - static_cast<int>(chrome)); }));
  EXPECT_EQ(window_->chromeHeight(), chrome);
  EXPECT_EQ(window_->frame(), (Rect{{100, 200}, {300, 150}}));
}

TEST_F(GtkWebViewsTest, WithoutAWindowManagerTheTitleBarOfAWindowNeverShownIsNothingUntilItIsFramed) {
  if (!test::webkitWindowManager()) {
    GTEST_SKIP() << "no window manager to hide";
  }
  double before = -1;
  {
    const WindowManagerHidden hidden;
    window_->setStyleMask(kWindowStyleTitled | kWindowStyleClosable);
    // Not asked: openbox, which still runs, would have answered.
    before = window_->chromeHeight();
    window_->setFrame(Rect{{100, 200}, {300, 150}});
  }
  EXPECT_EQ(before, 0);
  // Framed once shown after all: placed again with the title bar.
  window_->orderFrontRegardless();
  EXPECT_TRUE(pumpUntil([&] {
    return window_->chromeHeight() > 0 &&
           shownWithFrameTop(gtk(), rootTopOf(200, 150), 150 - static_cast<int>(window_->chromeHeight()));
  }));
}

// The rectangles of an X window's input shape; none when it has no shape
// of its own, and an empty list for an empty shape.
std::optional<std::vector<XRectangle>> inputShapeOf(Display* display, XID window) {
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  std::vector<XRectangle> result(rectangles, rectangles + (rectangles != nullptr ? count : 0));
  if (rectangles != nullptr) {
    XFree(rectangles);
  }
  return result;
}

// The window the window manager framed `window` in (itself without one).
XID frameOf(Display* display, XID window) {
  XID root = None;
  XID parent = None;
  XID* children = nullptr;
  unsigned count = 0;
  XID current = window;
  while (XQueryTree(display, current, &root, &parent, &children, &count) != 0) {
    if (children != nullptr) {
      XFree(children);
    }
    if (parent == root || parent == None) {
      return current;
    }
    current = parent;
  }
  return window;
}

TEST_F(GtkWebViewsTest, TransparentClickThroughWindowHasAnEmptyInputShapeA32BitVisualAndItsOpacity) {
  window_->setFrame(Rect{{30, 30}, {200, 120}});
  window_->setDrawsBackground(false);
  window_->setAlphaValue(0.5);
  window_->setIgnoresMouseEvents(true);
  window_->orderFrontRegardless();
  ASSERT_TRUE(pumpUntil([&] {
    GdkWindow* gdk = gtk_widget_get_window(gtk().gtkWindow());
    return gdk != nullptr && gdk_window_is_viewable(gdk);
  }));
  GdkWindow* gdk = gtk_widget_get_window(gtk().gtkWindow());
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const XID xid = GDK_WINDOW_XID(gdk);
  session::pumpFor(std::chrono::milliseconds(200));
  const auto shape = inputShapeOf(display, xid);
  ASSERT_TRUE(shape);
  EXPECT_TRUE(shape->empty()) << shape->size() << " rectangles";
  // The window manager's frame too, or it would catch the clicks.
  const XID frame = frameOf(display, xid);
  if (test::webkitWindowManager()) {
    EXPECT_NE(frame, xid);
  }
  EXPECT_TRUE(inputShapeOf(display, frame)->empty());
  EXPECT_EQ(gdk_visual_get_depth(gdk_window_get_visual(gdk)), 32);
  // The alpha, for a compositor: on the window, and on its frame, where a
  // compositor looks for it under a reparenting window manager.
  for (const XID with : {xid, frame}) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;  // NOLINT(google-runtime-int)
    unsigned long after = 0;  // NOLINT(google-runtime-int)
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, with, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                                 XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 1U) << (with == xid ? "window" : "frame");
    EXPECT_NEAR(static_cast<double>(*reinterpret_cast<unsigned long*>(data)) / 0xffffffffUL, 0.5,  // NOLINT
                0.01);
    XFree(data);
  }
  // Clicks may go through again.
  window_->setIgnoresMouseEvents(false);
  XSync(display, False);
  EXPECT_FALSE(inputShapeOf(display, xid)->empty());
  EXPECT_FALSE(inputShapeOf(display, frame)->empty());
}

// Asks the window manager to focus `window` as a pager would (always
// obeyed).
void activateAsAPager(Display* display, XID window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

TEST_F(GtkWebViewsTest, WindowThatHidesOnDeactivateHidesWhenAnotherApplicationTakesTheFocus) {
  if (!test::webkitWindowManager()) {
    GTEST_SKIP() << "no window manager";
  }
  window_->setStyleMask(kWindowStyleTitled);
  window_->setFrame(Rect{{40, 40}, {200, 120}});
  window_->setHidesOnDeactivate(true);
  window_->makeKeyAndActivate();
  ASSERT_TRUE(pumpUntil([&] { return window_->isKeyWindow(); }));
  // Another client's window, which the window manager is asked to focus as
  // a pager would.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const XID window = XCreateSimpleWindow(other, DefaultRootWindow(other), 300, 300, 100, 100, 0, 0, 0);
  XMapWindow(other, window);
  XFlush(other);
  EXPECT_TRUE(pumpUntil([&] {
    activateAsAPager(other, window);
    session::pumpFor(std::chrono::milliseconds(20));
    return !window_->isVisible();
  })) << "still visible";
  EXPECT_FALSE(window_->isKeyWindow());
  EXPECT_GE(events_->deactivations, 1);
  XDestroyWindow(other, window);
  XCloseDisplay(other);
}

TEST_F(GtkWebViewsTest, WindowThatHidesOnDeactivateStaysWhileTheHostsOtherWindowsOrMenusHaveTheFocus) {
  if (!test::webkitWindowManager()) {
    GTEST_SKIP() << "no window manager";
  }
  window_->setStyleMask(kWindowStyleTitled);
  window_->setFrame(Rect{{40, 40}, {200, 120}});
  window_->setHidesOnDeactivate(true);
  // Each takes the focus from the web-view window and says whether it has
  // it; the host stays the active application meanwhile.
  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<bool()> focused;
    std::function<void()> end;
  };
  GtkWidget* plain = nullptr;
  GtkWidget* menu = nullptr;
  Display* second = nullptr;
  XID own = None;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const auto focusIs = [&](XID window) {
    XID focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == window;
  };
  const std::vector<Case> cases = {
      {"a GTK window of the host",
       [&] {
         plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
         gtk_window_set_default_size(GTK_WINDOW(plain), 100, 80);
         gtk_widget_show(plain);
         ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(plain) != FALSE; }));
         activateAsAPager(display, GDK_WINDOW_XID(gtk_widget_get_window(plain)));
       },
       [&] { return gtk_window_is_active(GTK_WINDOW(plain)) != FALSE; }, [&] { gtk_widget_destroy(plain); }},
      {"an X window of the host's process that GTK did not make",
       [&] {
         second = XOpenDisplay(nullptr);
         ASSERT_NE(second, nullptr);
         own = XCreateSimpleWindow(second, DefaultRootWindow(second), 300, 300, 100, 100, 0, 0, 0);
         const auto pid = static_cast<unsigned long>(getpid());  // NOLINT(google-runtime-int)
         XChangeProperty(second, own, XInternAtom(second, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(&pid), 1);
         XMapWindow(second, own);
         XSync(second, False);
         session::pumpFor(std::chrono::milliseconds(100));
         activateAsAPager(second, own);
       },
       [&] { return focusIs(own); },
       [&] {
         XDestroyWindow(second, own);
         XCloseDisplay(second);
       }},
      {"a menu of the host",
       [&] {
         menu = gtk_menu_new();
         GtkWidget* item = gtk_menu_item_new_with_label("Item");
         gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
         gtk_widget_show(item);
         const GdkRectangle at{10, 10, 1, 1};
         gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(gtk().gtkWindow()), &at, GDK_GRAVITY_SOUTH_WEST,
                                GDK_GRAVITY_NORTH_WEST, nullptr);
       },
       [&] { return gtk_widget_get_mapped(menu) != FALSE && !window_->isKeyWindow(); },
       [&] { gtk_widget_destroy(menu); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_->makeKeyAndActivate();
    ASSERT_TRUE(pumpUntil([&] { return window_->isKeyWindow(); }));
    c.start();
    if (HasFatalFailure()) {
      return;
    }
    EXPECT_TRUE(pumpUntil([&] { return c.focused(); }));
    // Time for the deactivation's check to have run.
    session::pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(window_->isVisible());
    c.end();
    session::pumpFor(std::chrono::milliseconds(50));
  }
}

// The window's _NET_WM_STATE atoms, as GDK sets them for the window manager.
std::vector<std::string> windowStates(GdkWindow* window) {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  std::vector<std::string> states;
  if (gdk_property_get(window, gdk_atom_intern("_NET_WM_STATE", FALSE), GDK_NONE, 0, 64, FALSE, &type, &format, &length,
                       &data) &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
    for (size_t i = 0; i < static_cast<size_t>(length) / sizeof(GdkAtom); ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      states.emplace_back(name);
      g_free(name);
    }
    g_free(data);
  }
  return states;
}

TEST_F(GtkWebViewsTest, LevelsAreTheWindowManagersBelowAndAboveLayers) {
  struct Case {
    WindowLevel level;
    bool below;
    bool above;
  };
  const Case cases[] = {
      {{LevelBand::DesktopLevel, 2}, true, false}, {{LevelBand::DesktopIconLevel, 18}, true, false},
      {{LevelBand::NormalLevel, 4}, false, false}, {{LevelBand::FloatingLevel, 5}, false, true},
      {{LevelBand::StatusLevel, 9}, false, true},
  };
  for (const Case& c : cases) {
    Recorder events;
    auto window = webViews_->createWindow("level", events);
    window->setLevel(c.level);
    window->orderFrontRegardless();
    auto& gtkWindow = static_cast<GtkWebViewWindow&>(*window);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gtkWindow.gtkWindow()) != FALSE; }));
    const std::vector<std::string> states = windowStates(gtk_widget_get_window(gtkWindow.gtkWindow()));
    const auto has = [&](const char* state) { return std::find(states.begin(), states.end(), state) != states.end(); };
    EXPECT_EQ(has("_NET_WM_STATE_BELOW"), c.below) << static_cast<int>(c.level.band);
    EXPECT_EQ(has("_NET_WM_STATE_ABOVE"), c.above) << static_cast<int>(c.level.band);
    EXPECT_EQ(window->level(), c.level);
  }
}

TEST_F(GtkWebViewsTest, AlphaIsTheWindowOpacityProperty) {
  window_->setFrame(Rect{{10, 10}, {120, 80}});
  window_->setAlphaValue(0.5);
  window_->orderFrontRegardless();
  ASSERT_TRUE(pumpUntil([&] {
    GdkWindow* gdk = gtk_widget_get_window(gtk().gtkWindow());
    return gdk != nullptr && gdk_window_is_viewable(gdk);
  }));
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  unsigned long opacity = 0;  // NOLINT(google-runtime-int)
  ASSERT_TRUE(pumpUntil([&] {
    if (gdk_property_get(gtk_widget_get_window(gtk().gtkWindow()), gdk_atom_intern("_NET_WM_WINDOW_OPACITY", FALSE),
                         GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data) &&
        data != nullptr) {
      opacity = *reinterpret_cast<unsigned long*>(data);  // NOLINT(google-runtime-int)
      g_free(data);
      return true;
    }
    return false;
  }));
  EXPECT_NEAR(static_cast<double>(opacity) / 0xffffffffUL, 0.5, 0.01);
}

TEST_F(GtkWebViewsTest, HudIsTheDarkThemeVariant) {
  window_->setStyleMask(kWindowStyleTitled | kWindowStyleHud);
  window_->orderFrontRegardless();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gtk().gtkWindow()) != FALSE; }));
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  std::string variant;
  ASSERT_TRUE(pumpUntil([&] {
    if (gdk_property_get(gtk_widget_get_window(gtk().gtkWindow()), gdk_atom_intern("_GTK_THEME_VARIANT", FALSE),
                         GDK_NONE, 0, 16, FALSE, &type, &format, &length, &data) &&
        data != nullptr) {
      variant.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      g_free(data);
      return true;
    }
    return false;
  }));
  EXPECT_EQ(variant, "dark");
}

TEST_F(GtkWebViewsTest, PageCallReachesTheHandlerAndTheReplyComesBack) {
  events_->answer = Record{{"ok", List{ScriptValue::int64(1), "two"}}};
  loadHtml(R"(<script>document.title = JSON.stringify(Quillet.runHandler("greet", {n: 3}));</script>)");
  ASSERT_TRUE(pumpUntil([&] { return title() == R"({"ok":[1,"two"]})"; })) << title();
  ASSERT_EQ(events_->calls.size(), 1U);
  EXPECT_EQ(events_->calls[0].handler, "greet");
  ASSERT_TRUE(events_->calls[0].value.has_value());
  EXPECT_EQ(*events_->calls[0].value, (Record{{"n", ScriptValue::int64(3)}}));
  // The host's load was asked about once, as about:blank.
  EXPECT_EQ(events_->navigations, std::vector<std::string>{"about:blank"});
}

TEST_F(GtkWebViewsTest, CallFromAPageOfNoWindowIsRefusedWithALogLine) {
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(pages_->newView()));
  const Evaluation evaluation = pages_->evaluate(
      view, "try { Quillet.runHandler('stray', 1); 'served' } catch (e) { 'refused' }", std::chrono::seconds(5));
  EXPECT_EQ(evaluation.value, ScriptValue("refused"));
  EXPECT_TRUE(events_->calls.empty());
  EXPECT_TRUE(log_->has("no window"));
  g_object_unref(view);
}

TEST_F(GtkWebViewsTest, BridgeServesOnlyThePagesOfLiveWindows) {
  loadHtml("<title>calling</title>");
  const uint64_t page = gtk().pageId();
  // The window deleted from inside its own page's call: the call is still
  // answered, and the page goes with its window.
  std::weak_ptr<WebViewWindow> watched = window_;
  events_->onCall = [this] { window_.reset(); };
  // The page's own timer calls, so that no evaluation waits on it.
  ASSERT_TRUE(window_->evaluateJavaScript("setTimeout(() => Quillet.runHandler('close', 1), 0); 1", 5).text);
  ASSERT_TRUE(pumpUntil([&] { return watched.expired(); }));
  EXPECT_FALSE(pages_->bridge().isBlocked(page));
  ASSERT_EQ(events_->calls.size(), 1U);

  // Calls naming that page now, or a page no window ever showed, are
  // refused, with one log line each.
  BridgeClient client(pages_->bridge().address());
  ASSERT_EQ(client.call(kHelloMethod, g_variant_new("(s)", pages_->bridge().token().c_str())), "");
  for (const uint64_t stray : {page, uint64_t{987654321}}) {
    SCOPED_TRACE(stray);
    log_->lines.clear();
    EXPECT_THAT(client.call(kRunHandlerMethod, g_variant_new("(tbsbv)", static_cast<guint64>(stray), TRUE, "x", TRUE,
                                                             g_variant_new_string("v"))),
                ::testing::HasSubstr("no window"));
    EXPECT_EQ(client.call(kNavigateMethod, g_variant_new("(ts)", static_cast<guint64>(stray), "file:///tmp/x.html")),
              "");
    client.call(kUrlRequestedMethod, g_variant_new("(ts)", static_cast<guint64>(stray), "vrax:x"));
    EXPECT_EQ(
        std::count_if(log_->lines.begin(), log_->lines.end(),
                      [](const std::string& line) { return line.find("which no window shows") != std::string::npos; }),
        3);
    EXPECT_FALSE(pages_->bridge().isBlocked(stray));
  }
  EXPECT_EQ(events_->calls.size(), 1U);
  EXPECT_TRUE(events_->navigations.size() == 1 && events_->requested.empty());
}

TEST_F(GtkWebViewsTest, HostSchemeImageIsReportedAndCancelled) {
  loadHtml(R"(<img src="vrax:picture?size=2">)");
  ASSERT_TRUE(pumpUntil([&] { return !events_->requested.empty(); }));
  EXPECT_EQ(events_->requested, std::vector<std::string>{"vrax:picture?size=2"});
}

TEST_F(GtkWebViewsTest, VetoedNavigationsLeaveThePageWhereItWas) {
  loadHtml("<title>first</title>", "file:///tmp/quillet-first.html");
  // The host's own load, vetoed: nothing loads.
  window_->loadURL("file:///tmp/vetoed-by-host.html");
  // The page's own navigation, vetoed through the navigation policy.
  ASSERT_TRUE(window_->evaluateJavaScript("location.href = 'file:///tmp/vetoed-by-page.html'; 1", 5).text);
  session::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(uri(), "file:///tmp/quillet-first.html");
  EXPECT_EQ(title(), "first");
  EXPECT_EQ(events_->loads, 1);
  EXPECT_EQ(events_->navigations,
            (std::vector<std::string>{"file:///tmp/quillet-first.html", "file:///tmp/vetoed-by-host.html",
                                      "file:///tmp/vetoed-by-page.html"}));
}

TEST_F(GtkWebViewsTest, PageNavigationWaitsForTheHostsLaterAnswer) {
  const std::filesystem::path next = std::filesystem::temp_directory_path() / "quillet-gtk-web-views-next.html";
  std::ofstream(next) << "<title>next</title>";
  loadHtml("<title>first</title>", "file:///tmp/quillet-first.html");
  events_->holdNavigations = true;
  ASSERT_TRUE(window_->evaluateJavaScript("location.href = 'file://" + next.string() + "'; 1", 5).text);
  ASSERT_TRUE(pumpUntil([&] { return events_->held.size() == 1; }));
  session::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(title(), "first");
  EXPECT_EQ(events_->loads, 1);
  events_->held[0](true);
  ASSERT_TRUE(pumpUntil([&] { return title() == "next"; })) << title();
  EXPECT_TRUE(pumpUntil([&] { return events_->loads == 2; }));
  // Once per load.
  session::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(events_->loads, 2);
  std::filesystem::remove(next);
}

TEST_F(GtkWebViewsTest, FramesLoadUnaskedWhileTheMainFramesNavigationsAreAsked) {
  const TemporaryPage inner("quillet-gtk-web-views-inner.html",
                            "<script>parent.postMessage('inner ' + location.pathname, '*')</script>");
  const TemporaryPage moved("quillet-gtk-web-views-moved.html",
                            "<script>parent.postMessage('moved ' + location.pathname, '*')</script>");
  const TemporaryPage next("quillet-gtk-web-views-link.html", "<title>linked</title>");
  const std::string base = "file:///tmp/quillet-frames.html";
  loadHtml(
      "<script>addEventListener('message', e => { document.title = e.data.split(' ')[0]; })</script>"
      "<iframe src='" +
          inner.url() +
          "'></iframe><iframe srcdoc='<p>inline</p>'></iframe>"
          "<a id='link' href='" +
          next.url() + "'>next</a>",
      base);
  ASSERT_TRUE(pumpUntil([&] { return title() == "inner"; })) << title();
  // A frame's own later navigation is not asked either.
  ASSERT_TRUE(window_->evaluateJavaScript("frames[0].location = '" + moved.url() + "'; 1", 5).text);
  ASSERT_TRUE(pumpUntil([&] { return title() == "moved"; })) << title();
  EXPECT_EQ(events_->navigations, std::vector<std::string>{base});
  // A click on a link of the main frame is.
  ASSERT_TRUE(window_->evaluateJavaScript("document.getElementById('link').click(); 1", 5).text);
  ASSERT_TRUE(pumpUntil([&] { return title() == "linked"; })) << title();
  EXPECT_EQ(events_->navigations, (std::vector<std::string>{base, next.url()}));
}

TEST_F(GtkWebViewsTest, PageNavigationRacingTheHostsOwnLoadIsStillAsked) {
  const TemporaryPage hostPage("quillet-gtk-web-views-host.html", "<title>host</title>");
  const TemporaryPage pagePage("quillet-gtk-web-views-page.html", "<title>page</title>");
  loadHtml("<title>first</title>", "file:///tmp/quillet-first.html");
  events_->holdNavigations = true;
  // The host's load is asked first and held; meanwhile the page navigates.
  window_->loadURL(hostPage.url());
  ASSERT_TRUE(window_->evaluateJavaScript("location.href = '" + pagePage.url() + "'; 1", 5).text);
  ASSERT_TRUE(pumpUntil([&] { return events_->held.size() == 2; })) << events_->held.size();
  EXPECT_EQ(events_->navigations,
            (std::vector<std::string>{"file:///tmp/quillet-first.html", hostPage.url(), pagePage.url()}));
  // The host's load goes ahead while the page's question is still open: the
  // page's navigation does not pass on the host's approval.
  events_->held[0](true);
  session::pumpFor(std::chrono::milliseconds(100));
  events_->held[1](false);
  ASSERT_TRUE(pumpUntil([&] { return title() == "host"; })) << title();
  session::pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(title(), "host");
  EXPECT_EQ(uri(), hostPage.url());
  EXPECT_EQ(events_->navigations.size(), 3U);

  // Answered at once: the page's navigation, made just before the host's
  // load starts, is either superseded by it before it asks for anything or
  // asked (and vetoed); the host's load is asked once, and is what shows.
  const TemporaryPage again("quillet-gtk-web-views-again.html", "<title>again</title>");
  events_->holdNavigations = false;
  events_->navigations.clear();
  const std::string vetoed = "file:///tmp/quillet-vetoed-racing.html";
  ASSERT_TRUE(window_->evaluateJavaScript("location.href = '" + vetoed + "'; 1", 5).text);
  window_->loadURL(again.url());
  ASSERT_TRUE(pumpUntil([&] { return title() == "again"; })) << title();
  session::pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(uri(), again.url());
  EXPECT_LE(std::count(events_->navigations.begin(), events_->navigations.end(), vetoed), 1);
  EXPECT_EQ(std::count(events_->navigations.begin(), events_->navigations.end(), again.url()), 1);
  EXPECT_EQ(events_->navigations.back(), again.url());
}

TEST_F(GtkWebViewsTest, CloseButtonHidesTheWindowAndReportsIt) {
  window_->setStyleMask(kWindowStyleDefault);
  window_->setFrame(Rect{{50, 50}, {200, 100}});
  window_->makeKeyAndActivate();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gtk().gtkWindow()) != FALSE; }));
  gtk_window_close(GTK_WINDOW(gtk().gtkWindow()));
  ASSERT_TRUE(pumpUntil([&] { return events_->closes == 1; }));
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(GtkWebViewsTest, HostMayDeleteTheWindowFromInsideItsCloseReport) {
  window_->orderFrontRegardless();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gtk().gtkWindow()) != FALSE; }));
  events_->onClose = [this](WebViewWindow& /*window*/) { window_.reset(); };
  std::weak_ptr<WebViewWindow> watched = window_;
  GtkWidget* widget = gtk().gtkWindow();
  gtk_window_close(GTK_WINDOW(widget));
  ASSERT_TRUE(pumpUntil([&] { return events_->closes == 1; }));
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(webViews_->windowsInStackingOrder().empty());
}

TEST_F(GtkWebViewsTest, EvaluationGivesTheResultAsText) {
  loadHtml("<title>sums</title>");
  struct Case {
    const char* script;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"2+2", "4"},
      {"'a' + 'b'", "ab"},
      {"undefined", ""},
      {"throw new Error('no')", std::nullopt},
  };
  for (const Case& c : cases) {
    const JavaScriptResult result = window_->evaluateJavaScript(c.script, 5);
    EXPECT_EQ(result.text, c.text) << c.script;
    EXPECT_FALSE(result.timedOut) << c.script;
  }
}

TEST_F(GtkWebViewsTest, HandlerOfAWaitingPageGetsAnAnswerAtOnceFromEveryWindow) {
  Recorder otherEvents;
  std::shared_ptr<WebViewWindow> other = webViews_->createWindow("other", otherEvents);
  const int before = otherEvents.loads;
  other->loadHTMLString("<p>other page</p>", std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return otherEvents.loads > before; }));
  loadHtml("<p>calling page</p>");
  struct Seen {
    JavaScriptResult other;
    JavaScriptResult itself;
    std::optional<std::string> picture;
    std::string pictureError;
    bool found = true;
    bool shared = false;
  };
  std::optional<Seen> seen;
  events_->answer = ScriptValue("answered");
  events_->onCall = [&] {
    Seen now;
    // WebKit may give a page a process of its own as it navigates.
    now.shared =
        webViews_->pages().bridge().shareProcess(gtk().pageId(), static_cast<GtkWebViewWindow&>(*other).pageId());
    now.other = other->evaluateJavaScript("1 + 2", 10);
    now.itself = window_->evaluateJavaScript("1 + 2", 10);
    RenderRequest request;
    request.rect = Rect{{0, 0}, {50, 20}};
    request.format = RenderFormat::Png;
    now.picture = other->render(request, now.pictureError);
    now.found = other->findString("other", true, false, true);
    seen = std::move(now);
  };
  ASSERT_TRUE(
      window_
          ->evaluateJavaScript("setTimeout(() => { document.title = String(Quillet.runHandler('cross')); }, 0); 1", 5)
          .text);
  ASSERT_TRUE(pumpUntil([&] { return seen.has_value(); }));
  // The calling page runs nothing until its call is answered; the other
  // window runs scripts, renders and searches unless it shares the web
  // process that waits, when it is refused at once, never at its bound.
  EXPECT_FALSE(seen->itself.text);
  EXPECT_FALSE(seen->itself.timedOut);
  EXPECT_FALSE(seen->other.timedOut);
  if (seen->shared) {
    EXPECT_FALSE(seen->other.text);
    EXPECT_FALSE(seen->picture);
    EXPECT_THAT(seen->pictureError, ::testing::HasSubstr("waits for a handler's answer"));
    EXPECT_FALSE(seen->found);
    EXPECT_TRUE(log_->has("no text search in the window \"other\""));
  } else {
    EXPECT_EQ(seen->other.text, "3");
    EXPECT_TRUE(seen->picture) << seen->pictureError;
    EXPECT_TRUE(seen->found);
  }
  EXPECT_FALSE(log_->has("terminated"));
  ASSERT_TRUE(pumpUntil([&] { return title() == "answered"; })) << title();
  events_->onCall = nullptr;
  EXPECT_EQ(other->evaluateJavaScript("1 + 2", 5).text, "3");
}

TEST_F(GtkWebViewsTest, FindMovesThroughTheMatchesAndWrapsOnlyWhenAsked) {
  loadHtml("<p>one two One three</p>");
  EXPECT_TRUE(window_->findString("one", true, false, false));
  EXPECT_TRUE(window_->findString("one", true, false, false));
  EXPECT_FALSE(window_->findString("one", true, false, false));
  EXPECT_TRUE(window_->findString("one", true, false, true));
  EXPECT_FALSE(window_->findString("absent", true, false, true));
}

TEST_F(GtkWebViewsTest, DocumentFrameIsTheWholeDocument) {
  loadHtml(R"(<body style="margin:0"><div style="width:900px;height:2000px"></div></body>)");
  const Rect document = window_->documentFrame();
  EXPECT_EQ(document.origin, (Point{0, 0}));
  EXPECT_GE(document.size.width, 640);
  EXPECT_EQ(document.size.height, 2000);
}

TEST_F(GtkWebViewsTest, StackingOrderPutsTheLastShownFirst) {
  Recorder otherEvents;
  auto other = webViews_->createWindow("other", otherEvents);
  window_->orderFrontRegardless();
  other->orderFrontRegardless();
  auto order = webViews_->windowsInStackingOrder();
  ASSERT_EQ(order.size(), 2U);
  EXPECT_EQ(order[0], other.get());
  window_->orderFrontRegardless();
  order = webViews_->windowsInStackingOrder();
  EXPECT_EQ(order[0], window_.get());
}

GdkPixbuf* pixbufOf(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) {
    g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

constexpr const char* kRenderedPage =
    R"(<body style="margin:0;background:#ff0000"><div style="width:900px;height:1500px">Quillet prints this</div>)"
    R"(</body>)";

TEST_F(GtkWebViewsTest, PicturesOfAPartOfTheDocumentHaveTheSizeAskedFor) {
  loadHtml(kRenderedPage);
  struct Case {
    RenderFormat format;
    std::string magic;
  };
  const Case cases[] = {
      {RenderFormat::Png, "\x89PNG"},
      {RenderFormat::Jpeg, "\xff\xd8\xff"},
      {RenderFormat::Tiff, std::string("II*\0", 4)},
  };
  for (const Case& c : cases) {
    RenderRequest request;
    // Below the part the window shows: the whole document is drawn.
    request.rect = Rect{{20, 1000}, {300, 200}};
    request.format = c.format;
    std::string error;
    const std::optional<std::string> bytes = window_->render(request, error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(bytes->substr(0, c.magic.size()), c.magic);
    GdkPixbuf* pixbuf = pixbufOf(*bytes);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 300);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 200);
    const guchar* pixel = gdk_pixbuf_get_pixels(pixbuf);
    EXPECT_GT(pixel[0], 200);
    EXPECT_LT(pixel[1], 60);
    g_object_unref(pixbuf);
  }
}

TEST_F(GtkWebViewsTest, APictureInThePrintMediaStyleShowsThePageAsItPrints) {
  // Red on screen, blue in print.
  loadHtml(R"(<style>@media print { body { background: #0000ff !important } }</style>)"
           R"(<body style="margin:0;background:#ff0000"><div style="width:600px;height:400px">Printed</div></body>)");
  struct Case {
    MediaStyle media;
    bool red;
  };
  for (const Case& c : {Case{MediaStyle::Screen, true}, Case{MediaStyle::Print, false}}) {
    RenderRequest request;
    request.rect = Rect{{10, 200}, {300, 150}};
    request.format = RenderFormat::Png;
    request.media = c.media;
    std::string error;
    const std::optional<std::string> bytes = window_->render(request, error);
    ASSERT_TRUE(bytes) << error;
    GdkPixbuf* pixbuf = pixbufOf(*bytes);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 300);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 150);
    const guchar* pixel = gdk_pixbuf_get_pixels(pixbuf);
    if (c.red) {
      EXPECT_GT(pixel[0], 200);
      EXPECT_LT(pixel[2], 60);
    } else {
      EXPECT_LT(pixel[0], 60);
      EXPECT_GT(pixel[2], 200);
    }
    g_object_unref(pixbuf);
  }
}

TEST_F(GtkWebViewsTest, EmptyRectangleRendersNothing) {
  loadHtml(kRenderedPage);
  RenderRequest request;
  request.rect = Rect{{0, 0}, {0, 100}};
  request.format = RenderFormat::Png;
  std::string error;
  EXPECT_FALSE(window_->render(request, error));
  EXPECT_FALSE(error.empty());
}

// A PDF read back with poppler: its first page, its size and its text.
class ReadPdf {
 public:
  explicit ReadPdf(const std::string& bytes)
      : data_(g_bytes_new(bytes.data(), bytes.size())),
        document_(poppler_document_new_from_bytes(data_, nullptr, nullptr)) {
    if (document_ != nullptr && poppler_document_get_n_pages(document_) > 0) {
      page_ = poppler_document_get_page(document_, 0);
      poppler_page_get_size(page_, &width, &height);
    }
  }
  ~ReadPdf() {
    if (page_ != nullptr) {
      g_object_unref(page_);
    }
    if (document_ != nullptr) {
      g_object_unref(document_);
    }
    g_bytes_unref(data_);
  }
  ReadPdf(const ReadPdf&) = delete;
  ReadPdf& operator=(const ReadPdf&) = delete;

  int pages() const { return document_ != nullptr ? poppler_document_get_n_pages(document_) : 0; }
  PopplerPage* page() const { return page_; }
  std::string text() const {
    gchar* text = page_ != nullptr ? poppler_page_get_text(page_) : nullptr;
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
  }

  double width = 0;
  double height = 0;

 private:
  GBytes* data_;
  PopplerDocument* document_;
  PopplerPage* page_ = nullptr;
};

TEST_F(GtkWebViewsTest, PdfIsOnePageOfTheRectanglesSizeWithThePagesText) {
  loadHtml(kRenderedPage);
  RenderRequest request;
  request.rect = Rect{{0, 0}, {400, 300}};
  request.format = RenderFormat::Pdf;
  std::string error;
  const std::optional<std::string> bytes = window_->render(request, error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(bytes->substr(0, 5), "%PDF-");
  const ReadPdf pdf(*bytes);
  EXPECT_EQ(pdf.pages(), 1);
  EXPECT_NEAR(pdf.width, 400, 1);
  EXPECT_NEAR(pdf.height, 300, 1);
  EXPECT_NE(pdf.text().find("Quillet prints this"), std::string::npos) << pdf.text();
  EXPECT_FALSE(log_->has("as a picture in a PDF"));
}

TEST_F(GtkWebViewsTest, PdfOfARectangleHoldsExactlyThatPartOfTheDocument) {
  loadHtml(R"(<body style="margin:0"><div style="position:relative;width:900px;height:1500px">)"
           R"(<span style="position:absolute;left:500px;top:800px">INSIDE</span>)"
           R"(<span style="position:absolute;left:10px;top:10px">ABOVE</span>)"
           R"(<span style="position:absolute;left:100px;top:800px">BESIDE</span></div></body>)");
  RenderRequest request;
  // Neither at a page's top nor at the document's left edge.
  request.rect = Rect{{450, 780}, {300, 100}};
  request.format = RenderFormat::Pdf;
  std::string error;
  const std::optional<std::string> bytes = window_->render(request, error);
  ASSERT_TRUE(bytes) << error;
  const ReadPdf pdf(*bytes);
  ASSERT_EQ(pdf.pages(), 1);
  EXPECT_NEAR(pdf.width, 300, 1);
  EXPECT_NEAR(pdf.height, 100, 1);
  // The text is text, where the rectangle puts it: 50 from the left and 20
  // from the top (poppler counts from the bottom).
  GList* found = poppler_page_find_text(pdf.page(), "INSIDE");
  ASSERT_NE(found, nullptr);
  const auto* place = static_cast<const PopplerRectangle*>(found->data);
  EXPECT_NEAR(place->x1, 50, 3);
  EXPECT_NEAR(pdf.height - place->y2, 20, 4);
  g_list_free_full(found, reinterpret_cast<GDestroyNotify>(poppler_rectangle_free));
  const std::string text = pdf.text();
  EXPECT_NE(text.find("INSIDE"), std::string::npos) << text;
  EXPECT_EQ(text.find("ABOVE"), std::string::npos) << text;
  EXPECT_EQ(text.find("BESIDE"), std::string::npos) << text;
  EXPECT_FALSE(log_->has("as a picture in a PDF"));
}

// The colour at the middle of a PDF's first page, drawn by poppler: red,
// green and blue from 0 to 255.
std::vector<int> middleColourOf(const std::string& bytes) {
  const ReadPdf pdf(bytes);
  if (pdf.page() == nullptr) {
    return {};
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pdf.width), static_cast<int>(pdf.height));
  cairo_t* cairo = cairo_create(surface);
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);
  poppler_page_render(pdf.page(), cairo);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  const unsigned char* row =
      cairo_image_surface_get_data(surface) +
      static_cast<ptrdiff_t>(cairo_image_surface_get_stride(surface)) * (static_cast<int>(pdf.height) / 2);
  const auto pixel = reinterpret_cast<const uint32_t*>(row)[static_cast<int>(pdf.width) / 2];
  cairo_surface_destroy(surface);
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

TEST_F(GtkWebViewsTest, PdfBackgroundsAreDrawnOnlyWhenAsked) {
  loadHtml(kRenderedPage);
  for (const bool backgrounds : {true, false}) {
    RenderRequest request;
    request.rect = Rect{{0, 0}, {400, 300}};
    request.format = RenderFormat::Pdf;
    request.printBackgrounds = backgrounds;
    std::string error;
    const std::optional<std::string> bytes = window_->render(request, error);
    ASSERT_TRUE(bytes) << error;
    const std::vector<int> colour = middleColourOf(*bytes);
    ASSERT_EQ(colour.size(), 3U);
    if (backgrounds) {
      EXPECT_GT(colour[0], 200);
      EXPECT_LT(colour[1], 60);
    } else {
      EXPECT_GT(colour[1], 200) << "the red background was drawn";
    }
  }
}

}  // namespace
}  // namespace quillet::webkit
