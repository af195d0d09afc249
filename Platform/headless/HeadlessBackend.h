// The headless backend: a real main loop, clock and system log, user
// defaults kept on disk, and the in-memory model of Platform/sim for
// everything a desktop would provide (screens, input, windows, the other
// running applications). It runs a utility from a terminal on a machine
// without a desktop session.
#pragma once

#include <string>

#include "Platform/Backend.h"
#include "Platform/glib/GlibRunLoop.h"
#include "Platform/posix/PlistUserDefaults.h"
#include "Platform/posix/SyslogSystemLog.h"
#include "Platform/sim/SimPlatform.h"

namespace quillet::headless {

/// Terminating tells the delegate, then ends the main loop.
class HeadlessApplication final : public Application {
 public:
  explicit HeadlessApplication(GlibRunLoop& runLoop) : runLoop_(runLoop) {}

  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
  /// Once only: the delegate's applicationWillTerminate (when a delegate is
  /// set), then the main loop is asked to end. Later requests are ignored.
  void terminate() override;
  bool isTerminating() const override { return terminating_; }

 private:
  GlibRunLoop& runLoop_;
  ApplicationDelegate* delegate_ = nullptr;
  bool terminating_ = false;
};

class HeadlessBackend final : public Backend {
 public:
  /// Serves the bundle at `bundlePath`, an absolute path that bundleProblem
  /// accepts. SIGINT and SIGTERM terminate the application from then on.
  explicit HeadlessBackend(const std::string& bundlePath);
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  Platform view() override;
  int run(ApplicationDelegate& delegate) override;
  Application& application() override { return application_; }

  /// The user-defaults domain: the bundle's CFBundleIdentifier, or its file
  /// name when it has no usable one.
  const std::string& defaultsDomain() const { return domain_; }

 private:
  // In construction order: the log comes before everything that may write
  // to it.
  std::string name_;
  GlibRunLoop runLoop_;
  SyslogSystemLog log_;
  sim::SimBundle bundle_;
  std::string domain_;
  PlistUserDefaults defaults_;
  sim::SimWorkspace workspace_;
  sim::SimScreens screens_;
  sim::SimInputState input_;
  sim::SimSystemInfo system_;
  sim::SimWindowSystem windows_;
  HeadlessApplication application_;
};

}  // namespace quillet::headless
