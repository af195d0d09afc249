/*
 * Keeps the names already reported in one list, so a call that is repeated often writes its log
 * line once per name and not once per call.
 */
#include "Brindle/PendingSubsystems.h"

#include <algorithm>

#include "Platform/SystemLog.h"

namespace quillet {

void PendingSubsystems::logNotServedYet(std::string_view what) {
  if (std::find(notServedLogged_.begin(), notServedLogged_.end(), what) != notServedLogged_.end()) {
    return;
  }
  // The name is copied into a string, because the view passed in may not outlive the call.
  notServedLogged_.emplace_back(what);
  log_.write(std::string(what) + " is not served yet; ignored");
}

// System notification observers.

// Accessibility observers.
void PendingSubsystems::setupAllRunningApp_axObserverCallback() { logNotServedYet("\"axnotificationlist\""); }
void PendingSubsystems::observeApplicationLaunchForAXNotification(bool) {}

}  // namespace quillet
