// The host's own entry among the programs the session starts at login, and
// the host-added menu item that switches it.
#pragma once

#include <string>

namespace quillet {

class Bundle;
class LoginItems;
class MenuItem;
class SystemLog;

class LoginItem {
 public:
  LoginItem(Bundle& bundle, LoginItems& loginItems, SystemLog& log)
      : bundle_(bundle), loginItems_(loginItems), log_(log) {}

  /// The action of the host-added "Launch Automatically On Login" item.
  void chooseLaunchAutomaticallyOnLogin(MenuItem& item);
  bool isLaunchAutomaticallyOnLogin();
  void setLaunchAutomaticallyOnLogin(bool enabled);
  void setLaunchAutomaticallyOnLogin(const std::string& path, bool enabled);
  /// The name the login item is listed under: the bundle's display name.
  std::string loginItemName() const;

 private:
  Bundle& bundle_;
  LoginItems& loginItems_;
  SystemLog& log_;
};

}  // namespace quillet
