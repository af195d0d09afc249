/*
 * Brings the events of an X display into the GLib main loop and hands them to listeners. The GLib
 * source wakes on queued events or socket data and calls dispatchQueued; code that needs current
 * state at once calls dispatchPending, where read scopes limit how often the socket is read. One
 * error handler shared by the open connections records the serial of the last error, which
 * ErrorTrap compares with its own starting point. selectInput and deselectInput count event-mask
 * bits, so several users can share a window.
 */
#include "Platform/desktop/XConnection.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include <X11/Xlib.h>

namespace quillet::desktop {

namespace {

// Every open connection, for the one process-wide error handler Xlib has.
std::vector<XConnection*>& openConnections() {
  static std::vector<XConnection*> connections;
  return connections;
}

XErrorHandler gPreviousHandler = nullptr;

// GLib allocates this as raw memory and passes it around as a GSource pointer, so base must stay
// first and no member may need a constructor.
struct Source {
  GSource base;
  XConnection* connection;
  gpointer fdTag;
};

}  // namespace

struct XConnectionSource {
  // Recording the error and returning keeps the process running; Xlib's default handler would
  // exit.
  static int onError(Display* display, XErrorEvent* event) {
    for (XConnection* connection : openConnections()) {
      if (connection->display_ == display) {
        ++connection->errors_;
        connection->lastErrorSerial_ = event->serial;
        return 0;
      }
    }
    // Another connection's error (GDK's, say) goes where it went before.
    return gPreviousHandler != nullptr ? gPreviousHandler(display, event) : 0;
  }

  static gboolean prepare(GSource* base, gint* timeout) {
    auto* source = reinterpret_cast<Source*>(base);
    *timeout = -1;
    Display* display = source->connection->display_;
    // Requests made since the last iteration go out before the loop sleeps.
    XFlush(display);
    // Events already read into Xlib's queue, while waiting for a reply for instance, no longer
    // make the socket readable, so the queue is checked as well.
    return XEventsQueued(display, QueuedAlready) > 0;
  }

  static gboolean check(GSource* base) {
    auto* source = reinterpret_cast<Source*>(base);
    return XEventsQueued(source->connection->display_, QueuedAlready) > 0 ||
           (g_source_query_unix_fd(base, source->fdTag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0;
  }

  static gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
    // The socket has data: it is read whatever scope is open, else the
    // source would be ready again at once.
    reinterpret_cast<Source*>(base)->connection->dispatchQueued(true);
    return G_SOURCE_CONTINUE;
  }

  static GSourceFuncs funcs;
};

GSourceFuncs XConnectionSource::funcs = {
    XConnectionSource::prepare, XConnectionSource::check, XConnectionSource::dispatch, nullptr, nullptr, nullptr};

std::unique_ptr<XConnection> XConnection::open(const char* name) {
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<XConnection>(new XConnection(display));
}

// Takes the display over: the destructor closes it.
std::unique_ptr<XConnection> XConnection::adopt(Display* display) {
  return display != nullptr ? std::unique_ptr<XConnection>(new XConnection(display)) : nullptr;
}

XConnection::XConnection(Display* display) : display_(display) {
  // Only the first connection installs the handler. A second one would save onError as its own
  // predecessor, and another connection's error would then recurse without end.
  if (openConnections().empty()) {
    gPreviousHandler = XSetErrorHandler(XConnectionSource::onError);
  }
  openConnections().push_back(this);
  source_ = g_source_new(&XConnectionSource::funcs, sizeof(Source));
  auto* source = reinterpret_cast<Source*>(source_);
  source->connection = this;
  source->fdTag = g_source_add_unix_fd(source_, ConnectionNumber(display_), G_IO_IN);
  g_source_set_name(source_, "X connection");
  g_source_attach(source_, nullptr);
}

XConnection::~XConnection() {
  g_source_destroy(source_);
  g_source_unref(source_);
  // Closed while still listed: XCloseDisplay syncs, so late errors still find their connection in
  // onError.
  XCloseDisplay(display_);
  std::erase(openConnections(), this);
  // Another handler may have been set over this one since; that one stays.
  if (openConnections().empty()) {
    // Xlib tells the current handler only when it is replaced, so it is swapped out first and put
    // back if it is not ours.
    const XErrorHandler current = XSetErrorHandler(gPreviousHandler);
    if (current != XConnectionSource::onError) {
      XSetErrorHandler(current);
    }
  }
}

void XConnection::reclaimErrorHandler() {
  if (openConnections().empty()) {
    return;
  }
  const XErrorHandler current = XSetErrorHandler(XConnectionSource::onError);
  if (current != XConnectionSource::onError) {
    gPreviousHandler = current;
  }
}

unsigned long XConnection::rootWindow() const { return DefaultRootWindow(display_); }

int XConnection::addListener(Listener listener) {
  const int id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void XConnection::removeListener(int id) { listeners_.erase(id); }

void XConnection::dispatchPending() {
  bool read = true;
  if (!scopeRead_.empty()) {
    // The first call in a scope reads the socket and later ones only drain the queue. The flag is
    // set before dispatching, so a nested call from a listener does not read again.
    read = !scopeRead_.back();
    scopeRead_.back() = true;
  }
  dispatchQueued(read);
}

void XConnection::openReadScope() { scopeRead_.push_back(false); }

void XConnection::closeReadScope() {
  if (scopeRead_.empty()) {
    return;
  }
  const bool innerRead = scopeRead_.back();
  scopeRead_.pop_back();
  // What the inner scope read is newer than what the outer one did.
  if (innerRead && !scopeRead_.empty()) {
    scopeRead_.back() = true;
  }
}

void XConnection::dispatchQueued(bool read) {
  // QueuedAfterReading reads what the socket holds without flushing or
  // waiting, once the queue is empty; QueuedAlready never reads.
  const int mode = read ? QueuedAfterReading : QueuedAlready;
  while (XEventsQueued(display_, mode) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    dispatch(event);
  }
}

void XConnection::dispatch(const XEvent& event) {
  // A listener may add or remove listeners, itself included.
  std::vector<int> ids;
  ids.reserve(listeners_.size());
  for (const auto& item : listeners_) {
    ids.push_back(item.first);
  }
  for (int id : ids) {
    if (auto listener = listeners_.find(id); listener != listeners_.end()) {
      // A copy, so that a listener which removes itself is not destroyed while it runs.
      const Listener call = listener->second;
      call(event);
    }
  }
}

void XConnection::selectInput(unsigned long window, long mask) {
  // X keeps one mask per client and window, and XSelectInput replaces it, hence the counts. After
  // masks 1 and 3 are selected, bit 0 counts 2; deselecting 3 leaves mask 1 in force.
  std::map<int, int>& bits = selected_[window];
  long all = 0;
  for (int bit = 0; bit < 25; ++bit) {
    if ((mask & (1L << bit)) != 0) {
      ++bits[bit];
    }
  }
  for (const auto& [bit, count] : bits) {
    if (count > 0) {
      all |= 1L << bit;
    }
  }
  XSelectInput(display_, window, all);
}

void XConnection::deselectInput(unsigned long window, long mask) {
  auto known = selected_.find(window);
  if (known == selected_.end()) {
    return;
  }
  long all = 0;
  for (auto& [bit, count] : known->second) {
    if ((mask & (1L << bit)) != 0 && count > 0) {
      --count;
    }
    if (count > 0) {
      all |= 1L << bit;
    }
  }
  if (all == 0) {
    selected_.erase(known);
  }
  XSelectInput(display_, window, all);
}

XConnection::ErrorTrap::ErrorTrap(XConnection& connection)
    : connection_(connection), firstSerial_(NextRequest(connection.display_)) {}

bool XConnection::ErrorTrap::failed() {
  // Waits until the server has handled the trapped requests, so their errors have arrived. With
  // firstSerial_ at 120, an error on request 121 counts, while one on 119, made before the trap,
  // does not.
  XSync(connection_.display_, False);
  return connection_.lastErrorSerial_ >= firstSerial_;
}

}  // namespace quillet::desktop
