/*
 * Keeps the host's bundle path in or out of the login items: choosing the menu item flips its
 * state and passes the result to the overload that takes a path, which makes the change and logs a
 * failure.
 */
#include "Brindle/LoginItem.h"

#include <string_view>

#include "Library/ScriptValue.h"
#include "Platform/Bundle.h"
#include "Platform/LoginItems.h"
#include "Platform/Menu.h"
#include "Platform/SystemLog.h"

namespace quillet {

std::string LoginItem::loginItemName() const {
  const Record& info = bundle_.infoDictionary();
  for (std::string_view key : {"CFBundleDisplayName", "CFBundleName"}) {
    if (const ScriptValue* value = info.find(key); value && value->textIf() && !value->textIf()->empty()) {
      return *value->textIf();
    }
  }
  std::string name = bundle_.bundlePath();
  // With no "/" the search gives npos, and npos + 1 wraps to 0, so the whole string is kept.
  // "/Applications/Foo.app" ends up as "Foo".
  name = name.substr(name.find_last_of('/') + 1);
  return name.ends_with(".app") ? name.substr(0, name.size() - 4) : name;
}

void LoginItem::chooseLaunchAutomaticallyOnLogin(MenuItem& item) {
  // Any state other than on switches to on.
  if (item.state != kMenuItemStateOn) {
    item.state = kMenuItemStateOn;
    setLaunchAutomaticallyOnLogin(true);
  } else {
    item.state = kMenuItemStateOff;
    setLaunchAutomaticallyOnLogin(false);
  }
}

bool LoginItem::isLaunchAutomaticallyOnLogin() {
  const std::string path = bundle_.bundlePath();
  return !path.empty() && loginItems_.contains(path);
}

void LoginItem::setLaunchAutomaticallyOnLogin(bool enabled) {
  setLaunchAutomaticallyOnLogin(bundle_.bundlePath(), enabled);
}

void LoginItem::setLaunchAutomaticallyOnLogin(const std::string& path, bool enabled) {
  // An empty path names no bundle, so the login items are left alone and nothing is logged.
  if (path.empty()) {
    return;
  }
  const bool done = enabled ? loginItems_.add(path, loginItemName()) : loginItems_.remove(path);
  if (!done) {
    log_.write(std::string(enabled ? "Could not add " : "Could not remove ") + path +
               (enabled ? " to the login items" : " from the login items"));
  }
}

}  // namespace quillet
