// How the backend chooser reaches the desktop backend in its module.
#pragma once

#include <string>

#define QUILLET_DESKTOP_EXPORT __attribute__((visibility("default")))

namespace quillet {
class Backend;
}

namespace quillet::desktop {

/// The module that holds the desktop backend.
inline constexpr const char* kDesktopModule = "quillet_desktop";

/// desktopUnavailable(): true, with the reason in `why`, when the session
/// cannot run the desktop backend.
using DesktopUnavailable = bool (*)(std::string* why);
inline constexpr const char* kDesktopUnavailableEntry = "quillet_desktop_unavailable";

/// A new DesktopBackend for the bundle at the path, which the caller owns.
using NewDesktopBackend = Backend* (*)(const std::string* bundlePath);
inline constexpr const char* kNewDesktopBackendEntry = "quillet_new_desktop_backend";

}  // namespace quillet::desktop
