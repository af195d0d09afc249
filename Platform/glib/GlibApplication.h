// The application machinery over the GLib run loop, shared by the backends
// that run one.
#pragma once

#include "Platform/Application.h"
#include "Platform/glib/GlibRunLoop.h"

typedef struct _GApplication GApplication;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GFile GFile;                // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {

/// Tells the running copy, whose remote stand-in `application` is, what a
/// later start was given: "open" with `items` (paths and URLs), or
/// "activate" (a reopen) when there are none; returns once the message has
/// left.
void handOverToRunningCopy(GApplication* application, const std::vector<std::string>& items);

/// The files of a GApplication "open": each one's path when it has one, else
/// its URL (a URL of the bundle's own scheme).
std::vector<std::string> openedItemsOf(GFile** files, int count);

/// Terminating tells the delegate, then ends the main loop.
class GlibApplication : public Application {
 public:
  explicit GlibApplication(GlibRunLoop& runLoop) : runLoop_(runLoop) {}

  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
  /// Once only: the delegate's applicationWillTerminate (when a delegate is
  /// set), then the main loop is asked to end. Later requests are ignored.
  void terminate() override;
  bool isTerminating() const override { return terminating_; }
  /// Hands items opened with the application to the delegate, unless it is
  /// terminating.
  void open(const std::vector<std::string>& items);

 protected:
  ApplicationDelegate* delegate() const { return delegate_; }

 private:
  GlibRunLoop& runLoop_;
  ApplicationDelegate* delegate_ = nullptr;
  bool terminating_ = false;
};

}  // namespace quillet
