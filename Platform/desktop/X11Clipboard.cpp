/*
 * Serves one text to other X clients through the CLIPBOARD selection. setText stores the text and
 * claims the selection for the window made in the constructor; from then on the listener on the
 * connection does the work, writing the text into a property of whichever window asks and then
 * notifying it. Losing the selection clears the text, and owned_ gates each reply that carries
 * data.
 */
#include "Platform/desktop/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillet::desktop {

namespace {

// A text larger than this would have to go in parts (INCR); a request for
// it is refused instead.
constexpr size_t kMaxText = 256 * 1024;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

X11Clipboard::X11Clipboard(XConnection& connection) : connection_(connection) {
  Display* display = connection_.display();
  window_ = XCreateSimpleWindow(display, connection_.rootWindow(), 0, 0, 1, 1, 0, 0, 0);
  listener_ = connection_.addListener([this](const XEvent& event) { answer(event); });
}

X11Clipboard::~X11Clipboard() {
  // The listener captures this, so it goes first. Destroying the window makes the server drop its
  // ownership of the selection.
  connection_.removeListener(listener_);
  XDestroyWindow(connection_.display(), window_);
  XFlush(connection_.display());
}

void X11Clipboard::setText(const std::string& text) {
  text_ = text;
  Display* display = connection_.display();
  XSetSelectionOwner(display, atom(display, "CLIPBOARD"), window_, CurrentTime);
  // XSetSelectionOwner has no reply, so the owner is read back; if the claim did not take,
  // requests are refused.
  owned_ = XGetSelectionOwner(display, atom(display, "CLIPBOARD")) == window_;
}

void X11Clipboard::answer(const XEvent& event) {
  Display* display = connection_.display();
  if (event.type == SelectionClear && event.xselectionclear.window == window_) {
    owned_ = false;
    text_.clear();
    return;
  }
  if (event.type != SelectionRequest || event.xselectionrequest.owner != window_) {
    return;
  }
  const XSelectionRequestEvent& request = event.xselectionrequest;
  const Atom utf8 = atom(display, "UTF8_STRING");
  const Atom targets = atom(display, "TARGETS");
  // Old clients name no property: the target is the property.
  const Atom property = request.property != None ? request.property : request.target;
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  // None tells the requestor that it was refused, and stays unless a branch below writes data. The
  // notice goes out either way, so the requestor is not left waiting.
  reply.xselection.property = None;
  if (owned_ && request.target == targets) {
    const Atom offered[] = {targets, utf8, XA_STRING, atom(display, "TEXT")};
    // Format 32 means an array of C longs to Xlib, which is what Atom is; the 4 counts elements,
    // not bytes.
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 4);
    reply.xselection.property = property;
  } else if (owned_ && text_.size() <= kMaxText &&
             (request.target == utf8 || request.target == XA_STRING || request.target == atom(display, "TEXT"))) {
    XChangeProperty(display, request.requestor, property, request.target == XA_STRING ? XA_STRING : utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                    static_cast<int>(text_.size()));
    reply.xselection.property = property;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

}  // namespace quillet::desktop
