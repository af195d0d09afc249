// Window properties read on an Xlib connection.
#pragma once

#include <vector>

#include <X11/Xlib.h>

namespace quillet::desktop {

/// A format-32 property of `type` as its values (at most `maxCount`); empty
/// when the window has no such property or it is of another type.
std::vector<unsigned long> longProperty(Display* display, Window window, Atom property, Atom type, long maxCount);

}  // namespace quillet::desktop
