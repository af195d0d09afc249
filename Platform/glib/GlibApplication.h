// The application machinery over the GLib run loop, shared by the backends
// that run one.
#pragma once

#include "Platform/Application.h"
#include "Platform/glib/GlibRunLoop.h"

namespace quillet {

/// Terminating tells the delegate, then ends the main loop.
class GlibApplication : public Application {
 public:
  explicit GlibApplication(GlibRunLoop& runLoop) : runLoop_(runLoop) {}

  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
  /// Once only: the delegate's applicationWillTerminate (when a delegate is
  /// set), then the main loop is asked to end. Later requests are ignored.
  void terminate() override;
  bool isTerminating() const override { return terminating_; }

 protected:
  ApplicationDelegate* delegate() const { return delegate_; }

 private:
  GlibRunLoop& runLoop_;
  ApplicationDelegate* delegate_ = nullptr;
  bool terminating_ = false;
};

}  // namespace quillet
