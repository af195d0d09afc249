// Operations of the subsystems that are still to come: the status-bar item
// and menus, web views, timers, hot keys, observers, external commands and
// accessibility. The ResultRecord keys already call them in their place in
// the order; each answers with one log line the first time it is asked for
// and has no effect until its subsystem replaces it.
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

// The status-bar item and its menus.
void BrindleAppDelegate::removeStatusItem() { statusItem.reset(); }
void BrindleAppDelegate::setStatusItemLength(double) { logNotServedYet("\"menubaritelength\""); }
void BrindleAppDelegate::setStatusItemTitle(const ScriptValue&, const ScriptValue*) {
  logNotServedYet("\"menubaritemtitle\"");
}
void BrindleAppDelegate::setStatusItemHTMLTitle(const ScriptValue&, const ScriptValue*, const ScriptValue*) {
  logNotServedYet("\"menubaritemhtmltitle\"");
}
void BrindleAppDelegate::setStatusItemToolTip(const ScriptValue&, const ScriptValue*) {
  logNotServedYet("\"menubaritemtooltip\"");
}
void BrindleAppDelegate::setStatusItemImage(const ScriptValue&, bool alternate, const ScriptValue*) {
  logNotServedYet(alternate ? "\"menubaritemalternateimage\"" : "\"menubaritemimage\"");
}
void BrindleAppDelegate::setStatusItemMenu(const List&, const ScriptValue*) { logNotServedYet("\"menuitemlist\""); }
void BrindleAppDelegate::popUpStatusItemMenu(const List&, const ScriptValue*) {
  logNotServedYet("\"popupmenuitemlist\"");
}
void BrindleAppDelegate::scheduleContextMenu(const List&) { logNotServedYet("\"contextmenuitemlist\""); }

// Hot keys.
void BrindleAppDelegate::registerHotKey(const ScriptValue&) { logNotServedYet("\"hotkeylist\""); }
void BrindleAppDelegate::removeHotKey(const ScriptValue&) { logNotServedYet("\"removehotkeynamelist\""); }

}  // namespace quillet
