// Other applications' accessibility over AT-SPI 2, in a module of its own
// (quillet_atspi) that is loaded with the first accessibility call: until
// then the host maps no libatspi. The module talks to the session's
// accessibility bus on the GLib main loop.
#pragma once

#include <string>

#include "Platform/Accessibility.h"
#include "Platform/SystemLog.h"

#define QUILLET_ATSPI_EXPORT __attribute__((visibility("default")))

namespace quillet::atspi {

/// The module that holds the AT-SPI implementation.
inline constexpr const char* kAtspiModule = "quillet_atspi";

/// Starts the implementation, which the caller owns: it turns the session's
/// accessibility flag on and connects to the accessibility bus. Null, with
/// the reason in `why`, when the bus cannot be reached. `log` outlives the
/// implementation.
using NewAtspiAccessibility = Accessibility* (*)(SystemLog* log, std::string* why);
inline constexpr const char* kNewAtspiAccessibilityEntry = "quillet_new_atspi_accessibility";

}  // namespace quillet::atspi
