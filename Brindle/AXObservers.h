// Accessibility notification observers: "axnotificationlist" names
// applications and the notifications wanted from them; each application
// gets two observers (the script's notifications, and "AXWindowCreated" /
// "AXUIElementDestroyed" for the host's bookkeeping), registrations go on the
// application element or on the elements element paths reach, once per
// element, and again on matching elements of windows created later. A
// watched application that launches (or whose accessibility registration
// comes after its launch) is set up again. Every notification waits at the
// event gate; the script's run "do" followed by the notification's name with
// the AppInfoRecord of the element's application, and the element becomes
// the notification element of the UI-element commands.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Brindle/UIElementUtilities.h"
#include "Library/ScriptValue.h"
#include "Platform/RunLoop.h"
#include "Platform/WorkspaceNotifications.h"

namespace quillet {

class HandlerCaller;
class InfoRecords;
struct HostSettings;

class AXObservers {
 public:
  /// How long after a launch an application that has not registered with
  /// the accessibility service yet is tried again.
  static constexpr double kLaunchRetrySeconds = 2;

  AXObservers(Accessibility& accessibility, Workspace& workspace, WorkspaceNotificationCenter& notifications,
              RunLoop& runLoop, SyntheticInput& input, SystemLog& log, HostSettings& settings, InfoRecords& infoRecords,
              HandlerCaller& handlers);
  ~AXObservers();
  AXObservers(const AXObservers&) = delete;
  AXObservers& operator=(const AXObservers&) = delete;

  /// Sets up every application the settings name: each running
  /// application under its bundle name for a "*" entry, then each key.
  void setupAllRunningApp_axObserverCallback();
  /// Watching launches on or off (the launch observation itself is added
  /// once and stays).
  void observeApplicationLaunchForAXNotification(bool observe);
  /// Creates the observers for S and registers its notifications. False
  /// when an observer could not be created.
  bool setup_axObserverCallback(const std::string& spec);
  /// Forgets the registrations, observers and application elements of S.
  void removeAXObserverCallback(const std::string& spec);
  /// A watched application launched: set up again under its bundle name.
  void didLaunchApplicationForAXNotification(const RunningApplication& application);
  /// Registers N on E once for S, with "AXUIElementDestroyed" beside it.
  void addNotificationToElement(const std::string& notification, const UIElement& element, const std::string& spec);

  void setHadleAXNotificationElementRef(UIElement element) { refs_.hadleAXNotificationElementRef = std::move(element); }
  /// The notification element and the UI-element commands' target.
  UIElementRefs& elementRefs() { return refs_; }
  /// The registrations made under S, in order.
  std::vector<std::pair<std::string, UIElement>> registrationsOf(const std::string& spec) const;
  /// The name an application is set up under: its bundle folder name
  /// without extension; none without a bundle.
  static std::optional<std::string> bundleNameOf(const RunningApplication& application);

 private:
  /// The two observers and the application element of one process.
  struct ProcessObservers {
    std::unique_ptr<AXObserver> observer;
    std::unique_ptr<AXObserver> systemObserver;
    UIElement applicationElement;
  };

  void axObserverCallback(const UIElement& element, const std::string& notification, const std::string& context);
  void axObserverCallbackForSystem(const UIElement& element, const std::string& notification,
                                   const std::string& context);
  void doAXNotification(const UIElement& element, const std::string& notification);
  const List* settingsOf(const std::string& spec) const;
  /// Registers the records of `settings` on what their paths reach.
  void registerSettings(const List& settings, const RunningApplication& application, const UIElement& root,
                        const std::string& spec, bool honourEnable);
  std::optional<RunningApplication> applicationWithPid(pid_t pid) const;
  UIElementServices services();
  void retryPendingLaunches(bool last);
  /// What a launch does for the application set up under `name`; false
  /// when an observer could not be created.
  bool renewAfterLaunch(const std::string& name);
  /// Registers the "CreatedWindow" paths of S's own settings from a new window.
  void windowCreated(const UIElement& window, const std::string& spec);
  std::weak_ptr<AXObservers*> weakSelf() const { return self_; }

  Accessibility& accessibility_;
  Workspace& workspace_;
  WorkspaceNotificationCenter& notifications_;
  RunLoop& runLoop_;
  SyntheticInput& input_;
  SystemLog& log_;
  HostSettings& settings_;
  InfoRecords& infoRecords_;
  HandlerCaller& handlers_;
  UIElementRefs refs_;

  /// By spec text, then by process: the observers and application element.
  std::map<std::string, std::map<pid_t, ProcessObservers>> observerDic_;
  /// The spec texts ever set up; each is the context of its registrations.
  std::set<std::string> biDic_;
  /// By spec text: the registrations, (notification, element), in order.
  std::map<std::string, std::vector<std::pair<std::string, UIElement>>> checkSearchFieldDic_;
  bool watchingLaunches_ = false;
  bool launchObservationAdded_ = false;
  /// Set while retries run: a failure is logged by the first and last try only.
  bool quietSetup_ = false;
  /// Bundle names of launched applications that had no accessibility yet.
  std::set<std::string> pendingLaunches_;
  std::optional<RunLoop::TimerId> retryTimer_;
  std::shared_ptr<AXObservers*> self_;
};

}  // namespace quillet
