// The one place where the host's platform backend is chosen at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Platform.h"

namespace quillet {

/// A backend owns every facility of one platform and runs its main loop.
class Backend {
 public:
  virtual ~Backend() = default;
  /// The facilities, as the host takes them.
  virtual Platform view() = 0;
  /// Makes `delegate` the application's delegate, tells it launching is
  /// complete and runs the main loop until the application has terminated.
  /// Answers the process's exit status.
  virtual int run(ApplicationDelegate& delegate) = 0;
  virtual Application& application() = 0;
  /// True when the bundle already runs in this session and this start was
  /// handed to the running copy, which was reopened: the caller then ends
  /// at once, with status 0, without waking a host of its own.
  virtual bool handedToRunningInstance() const { return false; }
  /// When handed to the running copy: tells it what this start was given
  /// (`items`: absolute paths and URLs), or reopens it when nothing was, and
  /// waits until the message has left.
  virtual void handOver(const std::vector<std::string>& items) { (void)items; }
  /// When the bundle already runs in another process that this start cannot
  /// hand over to: one line saying so, naming that process. The caller then
  /// prints it and ends at once, with status 1, without waking a host.
  virtual std::optional<std::string> runningElsewhere() const { return std::nullopt; }
};

/// What is wrong with the bundle at `bundlePath` as the application's own
/// bundle: it does not exist, is not a folder, has no "Contents" folder, or
/// has a "Contents/Info.plist" that is not a property-list dictionary. None
/// when it can be used.
std::optional<std::string> bundleProblem(const std::string& bundlePath);

/// The backend for this session, serving the bundle at `bundlePath`, which
/// stands in for the application's own bundle: the desktop backend when the
/// session has a display (X11, or XWayland) and a session bus, else the
/// headless one. QUILLET_BACKEND=headless or =desktop in the environment
/// chooses instead; a desktop that cannot start then is one line on stderr
/// and the headless backend. None, with `error` set to one
/// line naming the path and the problem, when the bundle cannot be used.
std::unique_ptr<Backend> makeBackend(const std::string& bundlePath, std::string& error);

}  // namespace quillet
