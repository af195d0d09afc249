// The application machinery: launching, reopening and terminating.
#pragma once

#include <string>
#include <vector>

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
  /// Documents and URLs were opened with the application (by another start,
  /// the file manager, a URL handler): absolute paths, and URLs as text.
  virtual void applicationOpenItems(const std::vector<std::string>& items) { (void)items; }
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
