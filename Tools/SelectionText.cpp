/*
 * Reads text from the X selections by the usual exchange: a window of our own asks the owner to
 * convert, the owner stores the text in a property of that window, and an event says it is done.
 * readSelectionText owns the display and the window and runs convert for PRIMARY, then if needed
 * for CLIPBOARD, so the whole wait can reach twice the timeout.
 */
#include "Tools/SelectionText.h"

#include <poll.h>

#include <chrono>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillet::tools {

namespace {

// Asks the owner of `selection` for its text as UTF8_STRING (STRING when it
// has no such target) and waits, without a busy loop, for its answer.
std::optional<std::string> convert(Display* display, Window window, Atom selection, int timeoutMs) {
  // Without an owner there is nobody to ask, so this returns at once and uses up none of the
  // timeout.
  if (XGetSelectionOwner(display, selection) == None) {
    return std::nullopt;
  }
  const Atom property = XInternAtom(display, "QUILLET_SELECTION", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XConvertSelection(display, selection, utf8, property, window, CurrentTime);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  XEvent event{};
  while (true) {
    // Look before sleeping: the event may already sit in Xlib's queue, where poll on the socket
    // would not see it. An early wakeup just loops, with the remaining time worked out afresh.
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event) != False) {
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return std::nullopt;
    }
    pollfd socket{ConnectionNumber(display), POLLIN, 0};
    poll(&socket, 1, static_cast<int>(left));
  }
  // A property of None is how an owner refuses the conversion.
  if (event.xselection.property == None) {
    return std::nullopt;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Up to 16 MiB of text in one read; larger selections (handed over in
  // parts, INCR) are not read.
  if (XGetWindowProperty(display, window, property, 0, 4L * 1024 * 1024, True, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  // With format 8 `count` is a number of bytes, so it serves as the length.
  if (format == 8 && (type == utf8 || type == XA_STRING)) {
    text.emplace(reinterpret_cast<const char*>(data), count);
  }
  XFree(data);
  return text;
}

}  // namespace

std::optional<std::string> readSelectionText(int timeoutMs, std::string& error) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    error = "no X display to read the selection from";
    return std::nullopt;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  std::optional<std::string> text = convert(display, window, XA_PRIMARY, timeoutMs);
  // An empty PRIMARY also falls through, and its result is then replaced by the clipboard's, even
  // when that is none.
  if (!text || text->empty()) {
    text = convert(display, window, XInternAtom(display, "CLIPBOARD", False), timeoutMs);
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  if (!text) {
    error = "neither the selection nor the clipboard holds text";
  }
  return text;
}

}  // namespace quillet::tools
