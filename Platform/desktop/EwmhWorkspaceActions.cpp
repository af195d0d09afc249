#include "Platform/desktop/EwmhWorkspaceActions.h"

#include <algorithm>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/SystemLog.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XProperties.h"

namespace quillet::desktop {

namespace {

// Bound on the client list another client hands us.
constexpr long kMaxClientWindows = 65536;
// _NET_ACTIVE_WINDOW's source indication for a request of an application.
constexpr long kSourceApplication = 1;

}  // namespace

EwmhWorkspaceActions::EwmhWorkspaceActions(XConnection* connection, WorkspaceActions& fallback, SystemLog& log)
    : connection_(connection), fallback_(fallback), log_(log) {}

bool EwmhWorkspaceActions::windowManagerRuns() const {
  // A window manager names its check window on the root, and the check
  // window names itself; a stale root property names a window that is gone.
  Display* display = connection_->display();
  const std::vector<unsigned long> check = longProperty(
      display, connection_->rootWindow(), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 1);
  if (check.size() != 1 || check[0] == None) {
    return false;
  }
  const std::vector<unsigned long> self =
      longProperty(display, check[0], XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 1);
  return self.size() == 1 && self[0] == check[0];
}

unsigned long EwmhWorkspaceActions::topWindowOf(int pid) const {
  if (connection_ == nullptr || pid <= 0 || !windowManagerRuns()) {
    return None;
  }
  Display* display = connection_->display();
  const Window root = connection_->rootWindow();
  // Bottom to top when the window manager gives the stacking order; else
  // the mapping order, the latest last.
  std::vector<unsigned long> windows = longProperty(
      display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, kMaxClientWindows);
  if (windows.empty()) {
    windows =
        longProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, kMaxClientWindows);
  }
  // Top-most first.
  std::reverse(windows.begin(), windows.end());
  for (const unsigned long window : windows) {
    // A window that went meanwhile has no property: the connection counts
    // the error and the window is passed over.
    const std::vector<unsigned long> owner =
        longProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 1);
    if (owner.size() == 1 && owner[0] == static_cast<unsigned long>(pid)) {
      return window;
    }
  }
  return None;
}

bool EwmhWorkspaceActions::activateApplication(const RunningApplication& application) {
  const unsigned long window = topWindowOf(application.processIdentifier);
  if (window == None) {
    return fallback_.activateApplication(application);
  }
  Display* display = connection_->display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.serial = 0;
  event.xclient.send_event = True;
  event.xclient.display = display;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = kSourceApplication;
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = None;  // no window of ours is active
  if (XSendEvent(display, connection_->rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event) == 0) {
    log_.write("activateapp: the window manager could not be asked to activate the window of process " +
               std::to_string(application.processIdentifier));
    return fallback_.activateApplication(application);
  }
  XFlush(display);
  return true;
}

}  // namespace quillet::desktop
