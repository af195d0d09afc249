// The signal that carries a free-form distributed notification (docs/NOTIFICATIONS.md).
#pragma once

#include <string_view>

namespace quillet::harkwell {

/// The interface, member and object path of `Posted`, the signal that carries a notification of any name.
inline constexpr std::string_view kPostedInterface = "org.quillet.DistributedNotification";
inline constexpr std::string_view kPostedMember = "Posted";
inline constexpr std::string_view kPostedPath = "/org/quillet/DistributedNotification";
/// The argument types of `Posted`: name, object (empty for none), user information.
inline constexpr std::string_view kPostedSignature = "(ssa{sv})";

}  // namespace quillet::harkwell
