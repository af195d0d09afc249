#include "Platform/webkit/GtkWebViews.h"

#include <poll.h>
#include <poppler.h>
#include <unistd.h>

#include <algorithm>
#include <cairo-pdf.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtk/gtk.h>
#include <utility>
#include <webkit2/webkit2.h>

#include <glib/gstdio.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "Library/TextForm.h"
#include "Platform/desktop/DesktopCoordinates.h"
#include "Platform/webkit/PageBridge.h"
#include "Platform/webkit/WebPages.h"

namespace quillet::webkit {

namespace {

using desktop::RootRect;

RootRect rootRectOf(const GdkRectangle& rect) {
  return RootRect{static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
                  static_cast<double>(rect.height)};
}

GdkMonitor* primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

RootRect primaryRect() {
  GdkRectangle rect{0, 0, 0, 0};
  if (GdkMonitor* monitor = primaryMonitor()) {
    gdk_monitor_get_geometry(monitor, &rect);
  }
  return rootRectOf(rect);
}

/// `frame` (bottom-left coordinates) in root coordinates.
RootRect rootFromFrame(const Rect& frame, const RootRect& primary) {
  const Point topLeft = desktop::rootFromBottomLeft(Point{frame.origin.x, frame.origin.y + frame.size.height}, primary);
  return RootRect{topLeft.x, topLeft.y, frame.size.width, frame.size.height};
}

int rounded(double value) { return static_cast<int>(std::lround(value)); }

/// How long a window never shown waits for the window manager's answer to
/// the question of its frame extents.
constexpr int kFrameExtentsWaitMs = 100;

/// Whether a window manager names itself on the root window and answers
/// _NET_REQUEST_FRAME_EXTENTS.
bool windowManagerAnswersFrameExtents(GdkWindow* window) {
  GdkScreen* screen = gdk_window_get_screen(window);
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  // Read every time: GDK keeps what it learnt of the window manager for a
  // while, and a window manager that has gone has left no answer.
  const bool named =
      gdk_property_get(gdk_screen_get_root_window(screen), gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"),
                       GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data) &&
      data != nullptr && length > 0;
  g_free(data);
  return named &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"));
}

struct ExtentsNotify {
  ::Window window;
  Atom atom;
};

int isExtentsNotify(Display* /*display*/, XEvent* event, XPointer arg) {
  const auto* wanted = reinterpret_cast<const ExtentsNotify*>(arg);
  return event->type == PropertyNotify && event->xproperty.window == wanted->window &&
                 event->xproperty.atom == wanted->atom
             ? True
             : False;
}

/// The window manager's frame around `window` (the ancestor that is a child
/// of the root window), as a foreign window the caller unrefs; null when
/// the window is not framed.
GdkWindow* frameOf(GdkWindow* window) {
  if (!GDK_IS_X11_WINDOW(window)) {
    return nullptr;
  }
  GdkDisplay* display = gdk_window_get_display(window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const ::Window own = GDK_WINDOW_XID(window);
  ::Window current = own;
  gdk_x11_display_error_trap_push(display);
  for (;;) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(xdisplay, current, &root, &parent, &children, &count) == 0) {
      current = own;
      break;
    }
    if (children != nullptr) {
      XFree(children);
    }
    if (parent == root || parent == 0) {
      break;
    }
    current = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return current == own ? nullptr : gdk_x11_window_foreign_new_for_display(display, current);
}

// A find, waited for with a nested loop.
struct FindWait {
  GMainLoop* loop = nullptr;
  std::optional<bool> found;
};

void onFound(WebKitFindController* /*controller*/, guint /*count*/, gpointer data) {
  auto* wait = static_cast<FindWait*>(data);
  wait->found = true;
  g_main_loop_quit(wait->loop);
}

void onNotFound(WebKitFindController* /*controller*/, gpointer data) {
  auto* wait = static_cast<FindWait*>(data);
  wait->found = false;
  g_main_loop_quit(wait->loop);
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

/// Whether `a` is stacked below `b` by their levels.
bool levelBelow(const WindowLevel& a, const WindowLevel& b) {
  if (a.band != b.band) {
    return a.band < b.band;
  }
  return a.value < b.value;
}

/// The window manager's layer a band is kept in: below, normal or above.
int layerOf(LevelBand band) {
  switch (band) {
    case LevelBand::DesktopLevel:
    case LevelBand::DesktopIconLevel:
      return -1;
    case LevelBand::NormalLevel:
      return 0;
    case LevelBand::FloatingLevel:
    case LevelBand::StatusLevel:
      return 1;
  }
  return 0;
}

}  // namespace

// --- The window.

GtkWebViewWindow::GtkWebViewWindow(GtkWebViews& owner, std::string name, WebViewEvents& events)
    : owner_(owner), name_(std::move(name)), events_(events) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_gravity(window, GDK_GRAVITY_STATIC);
  gtk_window_set_decorated(window, FALSE);
  // A 32-bit visual from the start: a transparent background asked for later
  // needs it, and a realized window cannot change its visual.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
    gtk_widget_set_visual(window_, visual);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(owner_.pages().newView()));
  owner_.applyPreferences(view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  applySize();
  gtk_window_move(window, -15000, -15000);

  g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
  // Again once mapped: GTK names a theme variant of its own as it maps.
  g_signal_connect_after(window_, "map", G_CALLBACK(onRealize), this);
  // And once the window manager has framed it.
  gtk_widget_add_events(window_, GDK_STRUCTURE_MASK);
  g_signal_connect(window_, "map-event", G_CALLBACK(onMapped), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(onPropertyNotify), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActiveChanged), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  if (owner_.fileUrlsToHost_) {
    owner_.pages().bridge().setFileUrlsToHost(pageId(), true);
  }
}

GtkWebViewWindow::~GtkWebViewWindow() {
  owner_.forget(*this);
  if (owner_.fileUrlsToHost_) {
    owner_.pages().bridge().setFileUrlsToHost(pageId(), false);
  }
  owner_.pages().bridge().forgetPage(pageId());
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  webkit_web_view_stop_loading(view_);
  gtk_widget_destroy(window_);
  g_object_unref(view_);
  g_object_unref(window_);
}

uint64_t GtkWebViewWindow::pageId() const { return webkit_web_view_get_page_id(view_); }

Rect GtkWebViewWindow::frame() const { return frame_; }

bool GtkWebViewWindow::isVisible() const { return gtk_widget_get_visible(window_) != FALSE; }

void GtkWebViewWindow::setStyleMask(uint32_t mask) {
  const bool wasDecorated = (style_ & (kWindowStyleTitled | kWindowStyleClosable)) != 0;
  style_ = mask;
  GtkWindow* window = GTK_WINDOW(window_);
  const bool decorated = (mask & (kWindowStyleTitled | kWindowStyleClosable)) != 0;
  if (decorated != wasDecorated) {
    extentsAsked_ = false;
  }
  gtk_window_set_decorated(window, decorated ? TRUE : FALSE);
  gtk_window_set_deletable(window, (mask & kWindowStyleClosable) != 0 ? TRUE : FALSE);
  // A borderless window still takes the keyboard.
  gtk_window_set_accept_focus(window, TRUE);
  if (!gtk_widget_get_mapped(window_)) {
    gtk_window_set_type_hint(
        window, (mask & kWindowStyleUtility) != 0 ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL);
  }
  applySize();
  applyRealizedState();
}

void GtkWebViewWindow::setLevel(const WindowLevel& level) {
  level_ = level;
  const int layer = layerOf(level.band);
  gtk_window_set_keep_below(GTK_WINDOW(window_), layer < 0 ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), layer > 0 ? TRUE : FALSE);
  if (isVisible()) {
    owner_.raise(*this);
  }
}

void GtkWebViewWindow::setAlphaValue(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  gtk_widget_set_opacity(window_, alpha_);
  applyRealizedState();
}

void GtkWebViewWindow::setOpaque(bool opaque) {
  opaque_ = opaque;
  applyBackground();
}

void GtkWebViewWindow::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  applyBackground();
}

void GtkWebViewWindow::applyBackground() {
  const bool transparent = !drawsBackground_;
  gtk_widget_set_app_paintable(window_, transparent ? TRUE : FALSE);
  const GdkRGBA colour{1, 1, 1, transparent ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view_, &colour);
}

void GtkWebViewWindow::setIgnoresMouseEvents(bool ignores) {
  ignoresMouse_ = ignores;
  applyRealizedState();
}

void GtkWebViewWindow::setAllowsScrolling(bool allows) {
  allowsScrolling_ = allows;
  // WebKitGTK has no switch for the main frame's scroll bars: the page's
  // root element gets its overflow hidden after each load instead.
  const char* script = allows ? "document.documentElement.style.removeProperty('overflow')"
                              : "document.documentElement.style.overflow = 'hidden'";
  webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebViewWindow::setTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

void GtkWebViewWindow::applySize() {
  const double chrome = chromeHeight();
  const int width = std::max(1, rounded(frame_.size.width));
  const int height = std::max(1, rounded(frame_.size.height - chrome));
  GtkWindow* window = GTK_WINDOW(window_);
  // Resizable in GTK's sense always, so that the size asked for is the size
  // it gets; a window the user may not resize has its size fixed by hints.
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_default_size(window, width, height);
  gtk_window_resize(window, width, height);
  GdkGeometry hints{};
  if ((style_ & kWindowStyleResizable) != 0) {
    hints.min_width = 1;
    hints.min_height = 1;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  } else {
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
}

void GtkWebViewWindow::setFrame(const Rect& frame) {
  frame_ = frame;
  applySize();
  const RootRect root = rootFromFrame(frame, primaryRect());
  const double chrome = chromeHeight();
  gtk_window_move(GTK_WINDOW(window_), rounded(root.x), rounded(root.y + chrome));
  // A window never shown asked the window manager for its title bar above;
  // the frame is placed again when the extents come late or change.
  placed_ = Placement{frame, chrome};
}

int GtkWebViewWindow::onPropertyNotify(GtkWidget* /*widget*/, GdkEvent* event, void* self) {
  auto keep = static_cast<GtkWebViewWindow*>(self)->weak_from_this().lock();
  if (!keep || event->property.atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS") || !keep->placed_) {
    return FALSE;
  }
  if (keep->chromeHeight() != keep->placed_->chrome) {
    const Rect frame = keep->placed_->frame;
    keep->setFrame(frame);
  }
  return FALSE;
}

void GtkWebViewWindow::learnFrameExtents() const {
  extentsAsked_ = true;
  gtk_widget_realize(window_);
  GdkWindow* window = gtk_widget_get_window(window_);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window) || !windowManagerAnswersFrameExtents(window)) {
    return;
  }
  GdkDisplay* display = gdk_window_get_display(window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  ExtentsNotify wanted{GDK_WINDOW_XID(window), gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS")};
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = wanted.window;
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window))), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(xdisplay);
  // The answer is waited for on the X connection itself, so that nothing
  // else of the host runs meanwhile; other events stay queued for GDK.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameExtentsWaitMs);
  for (;;) {
    XEvent event{};
    if (XCheckIfEvent(xdisplay, &event, isExtentsNotify, reinterpret_cast<XPointer>(&wanted)) != False) {
      return;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return;
    }
    pollfd connection{ConnectionNumber(xdisplay), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left));
  }
}

double GtkWebViewWindow::chromeHeight() const {
  if ((style_ & (kWindowStyleTitled | kWindowStyleClosable)) == 0) {
    return 0;
  }
  if (!everMapped_ && !extentsAsked_) {
    learnFrameExtents();
  }
  GdkWindow* window = gtk_widget_get_window(window_);
  if (window == nullptr) {
    return 0;
  }
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  double top = 0;
  // left, right, top, bottom (16 bytes as the server counts them); absent
  // without a window manager.
  if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, 16, FALSE, &type, &format, &length, &data) &&
      data != nullptr) {
    if (format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
      top = static_cast<double>(reinterpret_cast<long*>(data)[2]);  // NOLINT(google-runtime-int)
    }
    g_free(data);
  }
  return top;
}

Rect GtkWebViewWindow::screenVisibleFrame() const {
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* window = gtk_widget_get_window(window_)) {
    monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), window);
  }
  if (monitor == nullptr) {
    monitor = primaryMonitor();
  }
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) {
    gdk_monitor_get_workarea(monitor, &area);
  }
  return desktop::bottomLeftFromRoot(rootRectOf(area), primaryRect());
}

void GtkWebViewWindow::orderOut() { gtk_widget_hide(window_); }

void GtkWebViewWindow::show(bool activate) {
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), activate ? TRUE : FALSE);
  gtk_widget_show(window_);
  if (activate) {
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
  }
  owner_.raise(*this);
}

void GtkWebViewWindow::orderFrontRegardless() { show(false); }

void GtkWebViewWindow::makeKeyAndActivate() { show(true); }

bool GtkWebViewWindow::isKeyWindow() const { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; }

void GtkWebViewWindow::applyRealizedState() {
  GdkWindow* window = gtk_widget_get_window(window_);
  if (window == nullptr) {
    return;
  }
  // "hud" is the theme's dark variant, which GTK's X11 backend names on
  // the window for the window manager's decorations.
  if (GDK_IS_X11_WINDOW(window)) {
    static char dark[] = "dark";
    gdk_x11_window_set_theme_variant(window, (style_ & kWindowStyleHud) != 0 ? dark : nullptr);
  }
  // The window's opacity property, which a compositor applies.
  gdk_window_set_opacity(window, alpha_);
  // Clicks pass through an empty input shape; a reparenting window manager
  // (openbox) does not copy it to the frame it puts around the window,
  // whose own shape would catch them, so the frame gets it too.
  cairo_region_t* empty = ignoresMouse_ ? cairo_region_create() : nullptr;
  gdk_window_input_shape_combine_region(window, empty, 0, 0);
  if (GdkWindow* frame = frameOf(window)) {
    gdk_window_input_shape_combine_region(frame, empty, 0, 0);
    g_object_unref(frame);
  }
  if (empty != nullptr) {
    cairo_region_destroy(empty);
  }
}

void GtkWebViewWindow::onRealize(GtkWidget* /*widget*/, void* self) {
  static_cast<GtkWebViewWindow*>(self)->applyRealizedState();
}

int GtkWebViewWindow::onMapped(GtkWidget* /*widget*/, GdkEvent* /*event*/, void* self) {
  static_cast<GtkWebViewWindow*>(self)->everMapped_ = true;
  static_cast<GtkWebViewWindow*>(self)->applyRealizedState();
  return FALSE;
}

int GtkWebViewWindow::onDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, void* self) {
  auto keep = static_cast<GtkWebViewWindow*>(self)->weak_from_this().lock();
  if (!keep) {
    return TRUE;
  }
  gtk_widget_hide(keep->window_);
  keep->events_.windowWillClose(*keep);
  return TRUE;
}

int GtkWebViewWindow::onConfigure(GtkWidget* /*widget*/, GdkEvent* event, void* self) {
  auto keep = static_cast<GtkWebViewWindow*>(self)->weak_from_this().lock();
  // A window realized early (to learn its frame extents) is configured
  // with GTK's first guess before it is placed: only a window the window
  // manager has shown is where the window system says.
  if (!keep || !keep->everMapped_) {
    return FALSE;
  }
  const GdkEventConfigure& configure = event->configure;
  const double chrome = keep->chromeHeight();
  const RootRect root{static_cast<double>(configure.x), configure.y - chrome, static_cast<double>(configure.width),
                      configure.height + chrome};
  const Rect frame = desktop::bottomLeftFromRoot(root, primaryRect());
  const bool moved = frame.origin != keep->frame_.origin;
  const bool resized = frame.size != keep->frame_.size;
  keep->frame_ = frame;
  if (moved) {
    keep->events_.windowDidMove(*keep);
  }
  if (resized) {
    keep->events_.windowDidResize(*keep);
  }
  return FALSE;
}

void GtkWebViewWindow::onActiveChanged(GtkWidget* /*widget*/, void* /*property*/, void* self) {
  auto keep = static_cast<GtkWebViewWindow*>(self)->weak_from_this().lock();
  if (!keep) {
    return;
  }
  const bool active = keep->isKeyWindow();
  const bool was = keep->wasActive_;
  keep->wasActive_ = active;
  if (was && !active) {
    if (keep->hidesOnDeactivate_) {
      // Focus moving to another of the host's windows, or a menu of the
      // host taking the keyboard, comes as this one losing it first: the
      // application has gone inactive only if none of its windows has the
      // focus once the change is through.
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            const auto& weak = *static_cast<std::weak_ptr<GtkWebViewWindow>*>(data);
            if (auto window = weak.lock();
                window && window->hidesOnDeactivate_ && !window->owner_.applicationActive()) {
              window->orderOut();
            }
            return G_SOURCE_REMOVE;
          },
          new std::weak_ptr<GtkWebViewWindow>(keep),
          [](gpointer data) { delete static_cast<std::weak_ptr<GtkWebViewWindow>*>(data); });
    }
    keep->events_.windowDidDeactivate(*keep);
  }
}

int GtkWebViewWindow::onLoadFailed(WebKitWebView* /*view*/, int /*event*/, char* uri, GError* /*error*/, void* self) {
  auto* window = static_cast<GtkWebViewWindow*>(self);
  window->loadFailed_ = true;
  // The host's own load failed before it asked for its document.
  if (window->approvedLoad_ && uri != nullptr && *window->approvedLoad_ == uri) {
    window->approvedLoad_.reset();
  }
  return FALSE;
}

void GtkWebViewWindow::onLoadChanged(WebKitWebView* /*view*/, int event, void* self) {
  auto keep = static_cast<GtkWebViewWindow*>(self)->weak_from_this().lock();
  if (!keep) {
    return;
  }
  if (event == WEBKIT_LOAD_STARTED) {
    keep->loadFailed_ = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // Whatever committed, an approval not used by now (a host load that
    // asked for no document, HTML without a base for one, or one that was
    // redirected) is not left for a later request of the same URL.
    keep->approvedLoad_.reset();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // WebKit ends a failed load (a refused navigation among them) as
    // finished too; the page stayed as it was, and nothing is reported.
    if (keep->loadFailed_) {
      keep->loadFailed_ = false;
      return;
    }
    if (!keep->allowsScrolling_) {
      keep->setAllowsScrolling(false);
    }
    keep->events_.pageDidFinishLoad(*keep);
  }
}

void GtkWebViewWindow::mainFrameWillLoad(const std::string& url, const std::shared_ptr<PendingPageCall>& reply) {
  // The host's own load was asked about before it started; only a request
  // of exactly its URL is that load. Any other is the page's, and asked.
  if (approvedLoad_ && *approvedLoad_ == url) {
    approvedLoad_.reset();
    reply->allow(true);
    return;
  }
  events_.pageWillNavigate(*this, url, [reply, weak = weak_from_this()](bool allow) {
    // A window gone: its page goes nowhere.
    reply->allow(allow && !weak.expired());
  });
}

void GtkWebViewWindow::loadApproved(const std::string& url, std::optional<std::string> html) {
  // A later host load supersedes an earlier one, whose approval goes.
  approvedLoad_ = url;
  if (html) {
    webkit_web_view_load_html(view_, html->c_str(), url.c_str());
  } else {
    webkit_web_view_load_uri(view_, url.c_str());
  }
}

void GtkWebViewWindow::loadURL(const std::string& url) {
  events_.pageWillNavigate(*this, url, [weak = weak_from_this(), url](bool allow) {
    if (auto window = weak.lock(); window && allow) {
      window->loadApproved(url, std::nullopt);
    }
  });
}

void GtkWebViewWindow::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  const std::string url = baseURL.value_or("about:blank");
  events_.pageWillNavigate(*this, url, [weak = weak_from_this(), url, html](bool allow) {
    if (auto window = weak.lock(); window && allow) {
      window->loadApproved(url, html);
    }
  });
}

JavaScriptResult GtkWebViewWindow::evaluateJavaScript(const std::string& script, double timeoutSeconds) {
  auto keep = shared_from_this();
  const auto bound = std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, timeoutSeconds) * 1000));
  const Evaluation evaluation = owner_.pages().evaluate(view_, script, bound);
  JavaScriptResult result;
  switch (evaluation.outcome) {
    case Evaluation::Outcome::Value:
      result.text = evaluation.value == ScriptValue::missing() ? std::string() : textForm(evaluation.value);
      break;
    case Evaluation::Outcome::Thrown:
      result.error = "the script threw: " + evaluation.message;
      break;
    case Evaluation::Outcome::TimedOut:
      result.timedOut = true;
      result.error = "the script did not finish in time";
      break;
    case Evaluation::Outcome::Refused:
      result.error = "the page's web process waits for a handler's answer";
      break;
  }
  return result;
}

bool GtkWebViewWindow::findString(const std::string& text, bool forwards, bool caseSensitive, bool wraps) {
  if (text.empty()) {
    return false;
  }
  // A web process that waits in a page's call would answer only after it.
  if (owner_.pages().bridge().isProcessBlocked(pageId())) {
    owner_.log().write("web view: no text search in the window \"" + name_ +
                       "\": its web process waits for a handler's answer");
    return false;
  }
  auto keep = shared_from_this();
  WebKitFindController* controller = webkit_web_view_get_find_controller(view_);
  unsigned options = WEBKIT_FIND_OPTIONS_NONE;
  if (!caseSensitive) {
    options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  }
  if (!forwards) {
    options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  }
  if (wraps) {
    options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  }
  FindWait wait;
  wait.loop = g_main_loop_new(nullptr, FALSE);
  const gulong found = g_signal_connect(controller, "found-text", G_CALLBACK(onFound), &wait);
  const gulong notFound = g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(onNotFound), &wait);
  if (hasLastFind_ && lastFind_ == text && lastFindOptions_ == options) {
    webkit_find_controller_search_next(controller);
  } else {
    webkit_find_controller_search(controller, text.c_str(), options, 1);
  }
  lastFind_ = text;
  lastFindOptions_ = options;
  hasLastFind_ = true;
  const guint timer = g_timeout_add(2000, quitLoop, wait.loop);
  if (!wait.found) {
    g_main_loop_run(wait.loop);
  }
  if (wait.found) {
    g_source_remove(timer);
  } else {
    owner_.log().write("web view: a text search in the window \"" + name_ + "\" did not finish in time");
    hasLastFind_ = false;
  }
  g_signal_handler_disconnect(controller, found);
  g_signal_handler_disconnect(controller, notFound);
  g_main_loop_unref(wait.loop);
  return wait.found.value_or(false);
}

Rect GtkWebViewWindow::documentFrame() {
  const JavaScriptResult size =
      evaluateJavaScript("var e = document.documentElement; e ? e.scrollWidth + ' ' + e.scrollHeight : '0 0'", 10);
  double width = 0;
  double height = 0;
  if (size.text && std::sscanf(size.text->c_str(), "%lf %lf", &width, &height) != 2) {  // NOLINT(cert-err34-c)
    width = height = 0;
  }
  return Rect{{0, 0}, {width, height}};
}

namespace {

// A snapshot or a print, waited for with a nested loop.
struct RenderWait {
  GMainLoop* loop = nullptr;
  bool done = false;
  bool abandoned = false;
  cairo_surface_t* surface = nullptr;
  std::string error;
};

void finishRenderWait(RenderWait* wait) {
  if (wait->abandoned) {
    if (wait->surface != nullptr) {
      cairo_surface_destroy(wait->surface);
    }
    g_main_loop_unref(wait->loop);
    delete wait;
    return;
  }
  wait->done = true;
  g_main_loop_quit(wait->loop);
}

void onSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<RenderWait*>(data);
  GError* error = nullptr;
  wait->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    wait->error = error->message;
    g_error_free(error);
  }
  finishRenderWait(wait);
}

void onPrintFinished(WebKitPrintOperation* /*operation*/, gpointer data) {
  finishRenderWait(static_cast<RenderWait*>(data));
}

void onPrintFailed(WebKitPrintOperation* /*operation*/, GError* error, gpointer data) {
  auto* wait = static_cast<RenderWait*>(data);
  wait->error = error != nullptr ? error->message : "printing failed";
}

/// Runs `wait`'s loop until it is done or `seconds` pass; false when the
/// bound passed (the wait is then left to its callback to free).
bool runRenderWait(RenderWait* wait, double seconds) {
  const guint timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max(1.0, seconds * 1000)), quitLoop,
                         g_main_loop_ref(wait->loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  if (!wait->done) {
    g_main_loop_run(wait->loop);
  }
  if (!wait->done) {
    wait->abandoned = true;
    return false;
  }
  g_source_remove(timer);
  return true;
}

void freeRenderWait(RenderWait* wait) {
  if (wait->surface != nullptr) {
    cairo_surface_destroy(wait->surface);
  }
  g_main_loop_unref(wait->loop);
  delete wait;
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool GtkWebViewWindow::snapshot(const RenderRequest& request, std::string& error, GdkPixbuf*& pixbuf) {
  auto* wait = new RenderWait;
  wait->loop = g_main_loop_new(nullptr, FALSE);
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               onSnapshot, wait);
  if (!runRenderWait(wait, request.timeoutSeconds)) {
    error = "the page's snapshot did not come in time";
    return false;
  }
  cairo_surface_t* surface = wait->surface;
  if (surface == nullptr) {
    error = "the page could not be drawn: " + wait->error;
    freeRenderWait(wait);
    return false;
  }
  // Document coordinates count from the document's top-left corner; the
  // rectangle is cut to what the document has.
  const int surfaceWidth = cairo_image_surface_get_width(surface);
  const int surfaceHeight = cairo_image_surface_get_height(surface);
  const int x = std::clamp(rounded(request.rect.origin.x), 0, surfaceWidth);
  const int y = std::clamp(rounded(request.rect.origin.y), 0, surfaceHeight);
  const int width = std::min(rounded(request.rect.size.width), surfaceWidth - x);
  const int height = std::min(rounded(request.rect.size.height), surfaceHeight - y);
  if (width <= 0 || height <= 0) {
    error = "the rectangle to render is outside the document";
    freeRenderWait(wait);
    return false;
  }
  pixbuf = gdk_pixbuf_get_from_surface(surface, x, y, width, height);
  freeRenderWait(wait);
  if (pixbuf == nullptr) {
    error = "the page's snapshot could not be read";
    return false;
  }
  return true;
}

std::optional<std::string> GtkWebViewWindow::rasterPdf(const RenderRequest& request, std::string& error) {
  GdkPixbuf* pixbuf = nullptr;
  if (!snapshot(request, error, pixbuf)) {
    return std::nullopt;
  }
  std::string bytes;
  cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(appendToString, &bytes, gdk_pixbuf_get_width(pixbuf),
                                                             gdk_pixbuf_get_height(pixbuf));
  cairo_t* cairo = cairo_create(pdf);
  gdk_cairo_set_source_pixbuf(cairo, pixbuf, 0, 0);
  cairo_paint(cairo);
  cairo_destroy(cairo);
  cairo_surface_finish(pdf);
  cairo_surface_destroy(pdf);
  g_object_unref(pixbuf);
  return bytes;
}

namespace {

// WebKit lays a printed page out 1.25 times as wide, in CSS pixels, as the
// paper is in points, so a point of paper holds 1.25 pixels of the page,
// until the page is wider than that and is shrunk further.
constexpr double kPrintedPointsPerPixel = 0.8;

// The first page of the PDF at `path`, cut to the rectangle `clip` of it
// (in its points) and scaled by `scale`, drawn again with poppler as
// vectors (text stays text) into a PDF of its own; none, with `error` set,
// when the file cannot be read.
std::optional<std::string> cutPdf(const std::string& uri, const Rect& clip, double scale, std::string& error) {
  GError* failure = nullptr;
  PopplerDocument* document = poppler_document_new_from_file(uri.c_str(), nullptr, &failure);
  if (document == nullptr) {
    error = std::string("the printed page cannot be read: ") + (failure != nullptr ? failure->message : "");
    if (failure != nullptr) {
      g_error_free(failure);
    }
    return std::nullopt;
  }
  if (poppler_document_get_n_pages(document) < 1) {
    g_object_unref(document);
    error = "the printed page is empty";
    return std::nullopt;
  }
  PopplerPage* page = poppler_document_get_page(document, 0);
  std::string bytes;
  cairo_surface_t* pdf =
      cairo_pdf_surface_create_for_stream(appendToString, &bytes, clip.size.width * scale, clip.size.height * scale);
  cairo_t* cairo = cairo_create(pdf);
  cairo_scale(cairo, scale, scale);
  cairo_translate(cairo, -clip.origin.x, -clip.origin.y);
  cairo_rectangle(cairo, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
  cairo_clip(cairo);
  poppler_page_render_for_printing(page, cairo);
  cairo_show_page(cairo);
  cairo_destroy(cairo);
  cairo_surface_finish(pdf);
  const cairo_status_t status = cairo_surface_status(pdf);
  cairo_surface_destroy(pdf);
  g_object_unref(page);
  g_object_unref(document);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("the page's PDF could not be made: ") + cairo_status_to_string(status);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> GtkWebViewWindow::printedPdf(const RenderRequest& request, std::string& error) {
  // The document is printed on one page as wide as it is (so it is laid out
  // as on screen) reaching well below the rectangle (so no page break moves
  // what it holds), and that page is cut to the rectangle.
  const Rect& rect = request.rect;
  const Rect document = documentFrame();
  const double width = std::max(document.size.width, rect.origin.x + rect.size.width);
  const double height = rect.origin.y + rect.size.height + std::max(rect.size.height, 200.0);
  gchar* folder = g_dir_make_tmp("quillet-print-XXXXXX", nullptr);
  if (folder == nullptr) {
    error = "no temporary folder for the printed page";
    return std::nullopt;
  }
  gchar* path = g_build_filename(folder, "page.pdf", nullptr);
  gchar* uri = g_filename_to_uri(path, nullptr, nullptr);

  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  GtkPageRange range{0, 0};
  gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
  gtk_print_settings_set_page_ranges(settings, &range, 1);
  GtkPaperSize* paper = gtk_paper_size_new_custom("quillet-page", "Page", std::ceil(width * kPrintedPointsPerPixel),
                                                  std::ceil(height * kPrintedPointsPerPixel), GTK_UNIT_POINTS);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(setup, paper);
  for (auto setMargin : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                         gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin}) {
    setMargin(setup, 0, GTK_UNIT_POINTS);
  }
  WebKitSettings* web = webkit_web_view_get_settings(view_);
  const gboolean backgrounds = webkit_settings_get_print_backgrounds(web);
  webkit_settings_set_print_backgrounds(web, request.printBackgrounds ? TRUE : FALSE);

  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, setup);
  auto* wait = new RenderWait;
  wait->loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(operation, "finished", G_CALLBACK(onPrintFinished), wait);
  g_signal_connect(operation, "failed", G_CALLBACK(onPrintFailed), wait);
  webkit_print_operation_print(operation);
  const bool finished = runRenderWait(wait, request.timeoutSeconds);
  webkit_settings_set_print_backgrounds(web, backgrounds);

  std::optional<std::string> bytes;
  if (!finished) {
    error = "printing the page did not finish in time";
  } else if (!wait->error.empty()) {
    error = "printing the page failed: " + wait->error;
  } else {
    const Rect printed{{rect.origin.x * kPrintedPointsPerPixel, rect.origin.y * kPrintedPointsPerPixel},
                       {rect.size.width * kPrintedPointsPerPixel, rect.size.height * kPrintedPointsPerPixel}};
    bytes = cutPdf(uri, printed, 1 / kPrintedPointsPerPixel, error);
  }
  if (finished) {
    g_signal_handlers_disconnect_by_data(operation, wait);
    freeRenderWait(wait);
  }
  g_object_unref(operation);
  g_object_unref(setup);
  gtk_paper_size_free(paper);
  g_object_unref(settings);
  g_remove(path);
  g_rmdir(folder);
  g_free(uri);
  g_free(path);
  g_free(folder);
  return bytes;
}

bool GtkWebViewWindow::printedPicture(const RenderRequest& request, std::string& error, GdkPixbuf*& pixbuf) {
  const std::optional<std::string> pdf = printedPdf(request, error);
  if (!pdf) {
    return false;
  }
  GBytes* bytes = g_bytes_new(pdf->data(), pdf->size());
  GError* failure = nullptr;
  PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &failure);
  g_bytes_unref(bytes);
  if (document == nullptr || poppler_document_get_n_pages(document) < 1) {
    error = std::string("the printed page could not be read: ") + (failure != nullptr ? failure->message : "no page");
    g_clear_error(&failure);
    g_clear_object(&document);
    return false;
  }
  PopplerPage* page = poppler_document_get_page(document, 0);
  const int width = std::max(1, rounded(request.rect.size.width));
  const int height = std::max(1, rounded(request.rect.size.height));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cairo = cairo_create(surface);
  // What the page leaves undrawn prints on white paper.
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);
  double pageWidth = 0;
  double pageHeight = 0;
  poppler_page_get_size(page, &pageWidth, &pageHeight);
  if (pageWidth > 0 && pageHeight > 0) {
    cairo_scale(cairo, width / pageWidth, height / pageHeight);
  }
  poppler_page_render(page, cairo);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
  cairo_surface_destroy(surface);
  g_object_unref(page);
  g_object_unref(document);
  if (pixbuf == nullptr) {
    error = "the printed page could not be drawn";
    return false;
  }
  return true;
}

std::optional<std::string> GtkWebViewWindow::render(const RenderRequest& request, std::string& error) {
  if (request.rect.size.width < 1 || request.rect.size.height < 1) {
    error = "the rectangle to render is empty";
    return std::nullopt;
  }
  // A web process that waits in a page's call would draw only after it.
  if (owner_.pages().bridge().isProcessBlocked(pageId())) {
    error = "the page's web process waits for a handler's answer";
    return std::nullopt;
  }
  auto keep = shared_from_this();
  if (request.format == RenderFormat::Pdf) {
    std::string why;
    if (std::optional<std::string> printed = printedPdf(request, why)) {
      return printed;
    }
    owner_.log().write("web view: " + why + "; the window \"" + name_ + "\" is saved as a picture in a PDF instead");
    return rasterPdf(request, error);
  }
  // Pictures are the page as it is shown ("screen"), or as it prints
  // ("print": WebKitGTK cannot switch a page's media type, but its printing
  // lays the page out for print).
  GdkPixbuf* pixbuf = nullptr;
  if (request.media == MediaStyle::Print) {
    std::string why;
    if (!printedPicture(request, why, pixbuf)) {
      owner_.log().write("web view: " + why + "; the window \"" + name_ + "\" is saved as it is shown instead");
      pixbuf = nullptr;
    }
  }
  if (pixbuf == nullptr && !snapshot(request, error, pixbuf)) {
    return std::nullopt;
  }
  const char* type = request.format == RenderFormat::Png    ? "png"
                     : request.format == RenderFormat::Jpeg ? "jpeg"
                                                            : "tiff";
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* failure = nullptr;
  std::optional<std::string> bytes;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &failure, nullptr)) {
    bytes = std::string(buffer, size);
    g_free(buffer);
  } else {
    error = std::string("the picture could not be encoded: ") + (failure != nullptr ? failure->message : type);
    if (failure != nullptr) {
      g_error_free(failure);
    }
  }
  g_object_unref(pixbuf);
  return bytes;
}

// --- The windows.

GtkWebViews::GtkWebViews(WebPages& pages, SystemLog& log) : pages_(pages), log_(log) {
  // Only the pages of live windows are served; the bridge refuses the
  // others with a log line.
  pages_.bridge().servePagesWhere([this](uint64_t page) { return windowForPage(page) != nullptr; });
  pages_.bridge().onNavigate(
      [this](uint64_t page, const std::string& url, const std::shared_ptr<PendingPageCall>& reply) {
        GtkWebViewWindow* found = windowForPage(page);
        if (found == nullptr) {
          reply->allow(false);
          return;
        }
        auto keep = found->shared_from_this();
        keep->mainFrameWillLoad(url, reply);
      });
  pages_.bridge().onCall([this](const PageCall& call, const std::shared_ptr<PendingPageCall>& reply) {
    GtkWebViewWindow* found = windowForPage(call.page);
    if (found == nullptr) {
      log_.write("web view: a page that no window shows called the handler \"" + call.handler + "\"; refused");
      reply->refuse("this page belongs to no window");
      return;
    }
    auto keep = found->shared_from_this();
    keep->events().pageDidCallHandler(
        *keep, call.handler, call.value,
        [reply, weak = keep->weak_from_this()](const std::optional<ScriptValue>& result) {
          // A window deleted meanwhile (from inside this very call,
          // say): its page is answered nothing and goes with it.
          reply->answer(weak.expired() ? ScriptValue::missing() : result.value_or(ScriptValue::missing()));
        });
  });
  pages_.bridge().onUrl([this](uint64_t page, const std::string& url) {
    GtkWebViewWindow* found = windowForPage(page);
    if (found == nullptr) {
      return;
    }
    auto keep = found->shared_from_this();
    // The extension cancelled the request already, in the web process, as
    // the page made it: the host's decision has nothing left to do.
    keep->events().pageWillRequestURL(*keep, url, [](bool /*cancel*/) {});
  });
}

GtkWebViews::~GtkWebViews() {
  pages_.bridge().onCall(nullptr);
  pages_.bridge().onUrl(nullptr);
  pages_.bridge().onNavigate(nullptr);
  pages_.bridge().servePagesWhere(nullptr);
}

std::shared_ptr<WebViewWindow> GtkWebViews::createWindow(const std::string& name, WebViewEvents& events) {
  auto window = std::make_shared<GtkWebViewWindow>(*this, name, events);
  stacking_.push_back(window.get());
  return window;
}

void GtkWebViews::setInterceptedSchemes(std::vector<std::string> schemes) {
  // The host's own schemes are always cancelled by the page extension; only
  // "file" is a choice.
  const bool files = std::find(schemes.begin(), schemes.end(), "file") != schemes.end();
  if (files == fileUrlsToHost_) {
    return;
  }
  fileUrlsToHost_ = files;
  for (GtkWebViewWindow* window : stacking_) {
    pages_.bridge().setFileUrlsToHost(window->pageId(), files);
  }
}

void GtkWebViews::setPreference(WebViewPreference preference, bool value) {
  preferences_.at(static_cast<size_t>(preference)) = value;
  for (GtkWebViewWindow* window : stacking_) {
    applyPreferences(window->view());
  }
}

void GtkWebViews::applyPreferences(WebKitWebView* view) const {
  // The views share one settings object; plug-ins, Java and the animated
  // images' settings have no WebKitGTK equivalent and are only kept.
  if (const auto& images = preferences_.at(static_cast<size_t>(WebViewPreference::LoadsImagesAutomatically))) {
    webkit_settings_set_auto_load_images(webkit_web_view_get_settings(view), *images ? TRUE : FALSE);
  }
}

void GtkWebViews::clearCaches() {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(pages_.context());
  webkit_website_data_manager_clear(
      data, static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE), 0,
      nullptr, nullptr, nullptr);
}

std::vector<WebViewWindow*> GtkWebViews::windowsInStackingOrder() const {
  return std::vector<WebViewWindow*>(stacking_.begin(), stacking_.end());
}

GtkWebViewWindow* GtkWebViews::windowForPage(uint64_t page) const {
  for (GtkWebViewWindow* window : stacking_) {
    if (window->pageId() == page) {
      return window;
    }
  }
  return nullptr;
}

bool GtkWebViews::applicationActive() const {
  // A menu (or any other grab of GTK's) is up.
  if (gtk_grab_get_current() != nullptr) {
    return true;
  }
  GList* toplevels = gtk_window_list_toplevels();
  bool active = false;
  for (GList* item = toplevels; item != nullptr && !active; item = item->next) {
    active = gtk_window_is_active(GTK_WINDOW(item->data)) != FALSE;
  }
  g_list_free(toplevels);
  if (active) {
    return true;
  }
  // The X server's focus, which is already where it went: a window of this
  // process, GDK's own or one made elsewhere in the host (which names its
  // process in _NET_WM_PID).
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return false;
  }
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(xdisplay, &focus, &revert);
  const Atom pidAtom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_PID");
  const auto ownPid = static_cast<unsigned long>(getpid());  // NOLINT(google-runtime-int)
  gdk_x11_display_error_trap_push(display);
  ::Window current = focus;
  while (current != 0 && current != PointerRoot && !active) {
    if (gdk_x11_window_lookup_for_display(display, current) != nullptr) {
      active = true;
      break;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;  // NOLINT(google-runtime-int)
    unsigned long after = 0;  // NOLINT(google-runtime-int)
    unsigned char* data = nullptr;
    if (XGetWindowProperty(xdisplay, current, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      active = format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == ownPid;  // NOLINT
      XFree(data);
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned childCount = 0;
    if (XQueryTree(xdisplay, current, &root, &parent, &children, &childCount) == 0) {
      break;
    }
    if (children != nullptr) {
      XFree(children);
    }
    current = parent == root ? 0 : parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return active;
}

void GtkWebViews::forget(GtkWebViewWindow& window) { std::erase(stacking_, &window); }

void GtkWebViews::raise(GtkWebViewWindow& window) {
  forget(window);
  stacking_.insert(stacking_.begin(), &window);
  if (GdkWindow* raised = gtk_widget_get_window(window.gtkWindow())) {
    gdk_window_raise(raised);
  }
  // The window manager keeps three layers; inside one, the windows of a
  // higher level go back above the one just raised, lowest first.
  std::vector<GtkWebViewWindow*> above;
  for (GtkWebViewWindow* other : stacking_) {
    if (other != &window && other->isVisible() && layerOf(other->level_.band) == layerOf(window.level_.band) &&
        levelBelow(window.level_, other->level_)) {
      above.push_back(other);
    }
  }
  std::stable_sort(above.begin(), above.end(), [](const GtkWebViewWindow* a, const GtkWebViewWindow* b) {
    return levelBelow(a->level_, b->level_);
  });
  for (GtkWebViewWindow* other : above) {
    if (GdkWindow* gdk = gtk_widget_get_window(other->gtkWindow())) {
      gdk_window_raise(gdk);
    }
  }
}

}  // namespace quillet::webkit
