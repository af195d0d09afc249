// The desktop backend's own connection to the X server: a plain Xlib
// display, independent of GDK, whose events are read on the GLib main loop
// and handed to the parts that watch the server (running applications,
// screens, input state).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef union _XEvent XEvent;      // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GSource GSource;   // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// One Xlib connection. Errors the server reports for its requests never
/// end the process: they are counted here (another client's window may go
/// at any moment), and ErrorTrap tells a caller whether its own requests
/// failed. Its events are read when the socket has data, on the default
/// main context, and handed to every listener in the order they were added.
class XConnection {
 public:
  /// Opens `name` ($DISPLAY when null); none when the server cannot be
  /// reached.
  static std::unique_ptr<XConnection> open(const char* name = nullptr);
  /// Takes over `display`, opened already (none when null).
  static std::unique_ptr<XConnection> adopt(Display* display);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  unsigned long rootWindow() const;

  using Listener = std::function<void(const XEvent&)>;
  /// Returns the id removeListener takes.
  int addListener(Listener listener);
  void removeListener(int id);

  /// Hands the listeners every event already queued or waiting in the
  /// socket, without waiting and without a round trip: at most one
  /// non-blocking read of the socket. Inside a read scope only the first
  /// call reads; later ones hand over what is queued already.
  void dispatchPending();

  /// Opens a read scope: until the matching closeReadScope, dispatchPending
  /// reads the socket once, at its first call, so the parts asked while it
  /// is open answer from one moment and make one system call between them.
  /// Scopes nest, and each one opened reads once again; once the inner one
  /// closes, the outer one goes on from what it read. The main loop's own
  /// reads are never held back.
  void openReadScope();
  void closeReadScope();

  /// Holds a read scope open while it lives.
  class ReadScope {
   public:
    explicit ReadScope(XConnection& connection) : connection_(connection) { connection_.openReadScope(); }
    ~ReadScope() { connection_.closeReadScope(); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    XConnection& connection_;
  };

  /// Adds `mask` to the events this connection selects on `window`. Each
  /// bit is counted, so users of the same window do not undo each other.
  void selectInput(unsigned long window, long mask);
  /// Takes back what one selectInput with `mask` added.
  void deselectInput(unsigned long window, long mask);

  /// Puts the connections' error handler back over one set since (GDK's,
  /// when GTK opens its display after this connection), which it then hands
  /// the errors of other displays.
  static void reclaimErrorHandler();

  /// Errors reported for this connection so far.
  unsigned long errorCount() const { return errors_; }

  /// Tells whether the requests made while it lives failed (one XSync when
  /// asked).
  class ErrorTrap {
   public:
    explicit ErrorTrap(XConnection& connection);
    /// Waits for the server's answers to every request so far and tells
    /// whether any of those since the trap was set failed.
    bool failed();

   private:
    XConnection& connection_;
    unsigned long firstSerial_;
  };

 private:
  explicit XConnection(Display* display);
  /// Hands over the queued events, after one read of the socket when
  /// `read`.
  void dispatchQueued(bool read);
  void dispatch(const XEvent& event);

  friend struct XConnectionSource;

  Display* display_;
  GSource* source_ = nullptr;
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;
  /// Per window, how many users selected each of the 25 event-mask bits.
  std::map<unsigned long, std::map<int, int>> selected_;
  unsigned long errors_ = 0;
  /// The serial of the last failed request; 0 when none failed.
  unsigned long lastErrorSerial_ = 0;
  /// Per open read scope, the innermost last: whether it has read.
  std::vector<bool> scopeRead_;
};

}  // namespace quillet::desktop
