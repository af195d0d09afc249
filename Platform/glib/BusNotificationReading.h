// How a message of the session bus reads as a broadcast notification: a
// `Posted` signal of org.quillet.DistributedNotification gives its own
// name, object and user information; PropertiesChanged gives its three
// arguments by name; any other signal with no destination gives its
// interface and member, its object path and its arguments as "arg0"...
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/DistributedNotifications.h"

// GLib's own declarations, so this header needs no GLib include.
typedef struct _GDBusMessage GDBusMessage;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GVariant GVariant;          // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::glib {

inline constexpr std::string_view kPostedInterface = "org.quillet.DistributedNotification";
inline constexpr std::string_view kPostedMember = "Posted";
inline constexpr std::string_view kPostedPath = "/org/quillet/DistributedNotification";

/// Containers nested deeper than this in user information are dropped.
inline constexpr int kMaxUserInfoDepth = 16;

/// The notification a message carries; none for a method call, a reply, an
/// error or a signal sent to one destination.
std::optional<DistributedNotification> readBusNotification(GDBusMessage* message);

/// A bus value as the script sees it: texts, numbers, lists and records
/// (dictionaries), variants unwrapped; other kinds (file descriptors) and
/// containers past the depth bound become none.
std::optional<ScriptValue> scriptValueOfVariant(GVariant* value, int depth = 0);

/// The interface and member a notification name stands for when it parses
/// as interface.member; none otherwise.
std::optional<std::pair<std::string, std::string>> signalOfName(const std::string& name);

}  // namespace quillet::glib
