/*
 * Fetches a window property in one request and copies its 32-bit items into a vector, so callers
 * never handle Xlib's buffer.
 */
#include "Platform/desktop/XProperties.h"

#include <X11/Xatom.h>

namespace quillet::desktop {

std::vector<unsigned long> longProperty(Display* display, Window window, Atom property, Atom type, long maxCount) {
  std::vector<unsigned long> values;
  if (display == nullptr || window == None || property == None) {
    return values;
  }
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, maxCount, False, type, &actualType, &actualFormat, &count,
                         &after, &data) == Success &&
      data != nullptr && actualType == type && actualFormat == 32) {
    // Xlib hands format-32 data over as longs, whatever their size.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  // A reply of another type or format can still come with a buffer, so it is freed here and not
  // only after a copy.
  if (data != nullptr) {
    XFree(data);
  }
  return values;
}

}  // namespace quillet::desktop
