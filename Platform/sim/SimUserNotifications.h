// Notification servers and the desktop's actions as tests see them: what
// the host showed, what it asked the desktop to open, and clicks a test
// makes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Growl.h"
#include "Platform/UserNotifications.h"
#include "Platform/Workspace.h"

namespace quillet::sim {

/// The desktop's notification server. Present, with actions and body
/// markup, until a test says otherwise.
class SimUserNotifications final : public UserNotificationCenter {
 public:
  struct Shown {
    uint64_t id = 0;
    UserNotificationRequest request;
    bool closed = false;
  };

  bool isAvailable() override { return available; }
  UserNotificationCapabilities capabilities() override {
    return available ? announced : UserNotificationCapabilities{};
  }
  uint64_t schedule(const UserNotificationRequest& request) override;
  void close(uint64_t notification) override;
  void setActivationHandler(Activated activated) override { activated_ = std::move(activated); }
  void setClosedHandler(Closed closed) override { closed_ = std::move(closed); }

  /// The user clicks the notification (type 1) or its button `key` (type 2).
  void click(uint64_t notification, int activationType, const std::string& key = "default");
  /// The notification goes away without a click.
  void dismiss(uint64_t notification);

  bool available = true;
  UserNotificationCapabilities announced{true, true};
  std::vector<Shown> shown;

 private:
  uint64_t nextId_ = 1;
  Activated activated_;
  Closed closed_;
};

/// Records every action asked of the desktop; each one succeeds.
class SimWorkspaceActions final : public WorkspaceActions {
 public:
  bool openURL(const std::string& url) override { return record("openurl", url); }
  bool openFile(const std::string& path) override { return record("openfile", path); }
  bool selectFile(const std::string& path) override { return record("selectfile", path); }
  bool activateApplication(const RunningApplication& application) override {
    return record("activateapp", std::to_string(application.processIdentifier));
  }
  bool launchApplication(const std::string& name) override { return record("launchapp", name); }
  bool showSearchResults(const std::string& text) override { return record("spotlight", text); }

  /// (action, argument) in the order they were asked for.
  std::vector<std::pair<std::string, std::string>> actions;

 private:
  bool record(std::string action, std::string argument) {
    actions.emplace_back(std::move(action), std::move(argument));
    return true;
  }
};

/// A Growl-compatible server that records registrations and notifications
/// and lets a test click them.
class SimGrowl final : public GrowlService {
 public:
  struct Posted {
    GrowlNotification notification;
    std::function<void()> clicked;
  };

  void registerApplication(const GrowlRegistration& registration) override { registrations.push_back(registration); }
  void notify(const GrowlNotification& notification, std::function<void()> clicked) override {
    posted.push_back({notification, std::move(clicked)});
  }
  /// The user clicks the `index`th notification; a second click does nothing.
  void click(size_t index);

  std::vector<GrowlRegistration> registrations;
  std::vector<Posted> posted;
};

}  // namespace quillet::sim
