// The application machinery: launching, reopening and terminating.
#pragma once

namespace quillet {

/// What the application machinery calls on the host.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  /// Launching is complete; the main loop starts after this returns.
  virtual void applicationDidFinishLaunching() = 0;
  /// The running application was opened again; answer whether the platform
  /// should go on with its usual reopen behaviour.
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
  /// The application is about to end.
  virtual void applicationWillTerminate() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual void setDelegate(ApplicationDelegate* delegate) = 0;
  /// Asks the application to terminate: the delegate's
  /// applicationWillTerminate runs once, then the main loop ends. Further
  /// requests while terminating are ignored.
  virtual void terminate() = 0;
  virtual bool isTerminating() const = 0;
};

}  // namespace quillet
