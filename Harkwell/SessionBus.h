// Finding the session bus, shared by harkwell and harkwell-post.
#pragma once

#include <string>

namespace quillet::harkwell {

/// The session bus address: DBUS_SESSION_BUS_ADDRESS, else "unix:path=$XDG_RUNTIME_DIR/bus" when that socket
/// exists, else empty. Unlike GLib's own lookup this never launches a bus: a bus nobody else is on would
/// show nothing.
std::string sessionBusAddress();

/// The line to log when `sessionBusAddress()` is empty.
inline constexpr const char* kNoSessionBusMessage =
    "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does not exist";

}  // namespace quillet::harkwell
