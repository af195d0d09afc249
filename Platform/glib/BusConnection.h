// A message-bus connection of its own for a notification source, opened
// with a bound on the wait: a bus that does not answer within the time-out
// gives no connection, not a host that hangs.
#pragma once

#include <chrono>
#include <string>

// GLib's own declaration, so this header needs no GLib include.
typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::glib {

inline constexpr std::chrono::seconds kBusConnectTimeout{5};

/// Connects to `address`, or, when it is empty, to the session bus
/// (`system` false) or the system bus of the environment. Exit on close is
/// off. None, with `error` set, when there is no bus or it does not answer
/// in time.
GDBusConnection* connectToBus(const std::string& address, bool system, std::string& error);

}  // namespace quillet::glib
