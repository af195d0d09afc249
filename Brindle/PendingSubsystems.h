// Operations of the subsystems that are still to come: observers and
// accessibility. The ResultRecord keys already call them in
// their place in the order; each answers with one log line the first time it
// is asked for and has no effect until its subsystem replaces it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Library/ScriptValue.h"

namespace quillet {

class SystemLog;

class PendingSubsystems {
 public:
  explicit PendingSubsystems(SystemLog& log) : log_(log) {}

  // System notification observers.
  // Accessibility observers.
  void setupAllRunningApp_axObserverCallback();
  void observeApplicationLaunchForAXNotification(bool observe);

 private:
  /// One log line the first time an operation of a missing subsystem is asked for.
  void logNotServedYet(std::string_view what);

  SystemLog& log_;
  std::vector<std::string> notServedLogged_;
};

}  // namespace quillet
