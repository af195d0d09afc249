// A distributed notification as Harkwell sees it: a broadcast signal of the session bus, read as a name, an
// object and user information. docs/NOTIFICATIONS.md describes the mapping; this is its one implementation.
#pragma once

#include <gio/gio.h>
#include <optional>
#include <string>
#include <string_view>

#include "Harkwell/GlibPtr.h"
#include "Harkwell/Protocol.h"
#include "Harkwell/TextForm.h"

namespace quillet::harkwell {

struct Notification {
  std::string name;
  std::optional<std::string> object;
  VariantPtr userInfo;  ///< a record (`a{sv}`), or null when there is none
};

/// The notification a message carries, or nothing when it is not a broadcast signal (a method call, a reply,
/// or a signal sent to one destination). Never fails on a signal: a `Posted` with other argument types or an
/// empty name is read like any other signal.
std::optional<Notification> notificationFromMessage(GDBusMessage* message);

/// The repeat key: the name, followed directly by the object when there is one.
std::string notificationKey(const Notification& notification);

/// The printed entry: "name: %@\nobject: %@\nuserInfo: %@\n\n--\n\n".
std::string entryText(const Notification& notification, const TextFormLimits& limits = {});

}  // namespace quillet::harkwell
