// Operations of the subsystems that are still to come: web views, hot keys,
// observers and accessibility. The ResultRecord keys already call them in
// their place in the order; each answers with one log line the first time it
// is asked for and has no effect until its subsystem replaces it.
#include <algorithm>

#include "Brindle/BrindleAppDelegate.h"

namespace quillet {

void BrindleAppDelegate::logNotServedYet(std::string_view what) {
  if (std::find(notServedLogged_.begin(), notServedLogged_.end(), what) != notServedLogged_.end()) {
    return;
  }
  notServedLogged_.emplace_back(what);
  platform.log.write(std::string(what) + " is not served yet; ignored");
}

// System notification observers.
void BrindleAppDelegate::setupSCNotification(const List&) { logNotServedYet("\"scnotificationlist\""); }
void BrindleAppDelegate::updateSCNotification(const List&) { logNotServedYet("\"runscnotificationhandler\""); }
void BrindleAppDelegate::setupFSEvent(const ScriptValue&) { logNotServedYet("\"fseventfolderlist\""); }
void BrindleAppDelegate::registerNSWorkspaceNotificationn(const List&) {
  logNotServedYet("\"nsworkspacenotificationlist\"");
}
void BrindleAppDelegate::registerDistributedNotificationn(const List&) {
  logNotServedYet("\"nsdistributednotificationlist\"");
}

// Accessibility observers.
void BrindleAppDelegate::setupAllRunningApp_axObserverCallback() { logNotServedYet("\"axnotificationlist\""); }
void BrindleAppDelegate::observeApplicationLaunchForAXNotification(bool) {}

// Web views.
void BrindleAppDelegate::clearWebViewCache() { logNotServedYet("\"clearwebviewcache\""); }
void BrindleAppDelegate::handleWebViewWithDictionary(const Record&) { logNotServedYet("\"webviewwindow\""); }

// Hot keys.
void BrindleAppDelegate::registerHotKey(const ScriptValue&) { logNotServedYet("\"hotkeylist\""); }
void BrindleAppDelegate::removeHotKey(const ScriptValue&) { logNotServedYet("\"removehotkeynamelist\""); }

}  // namespace quillet
