/*
 * Turns the per-application notification settings into registrations on accessibility elements,
 * and what those registrations report into script handler calls. Setup goes from a spec text to
 * the matching processes, then to a pair of observers per process, then to the elements the
 * settings reach. The spec text travels along as the registration context, which leads a window or
 * destruction notice back to its settings and registration list. Observer callbacks, launches and
 * retries do their work in events submitted to the handler caller. Deferred closures hold a weak
 * pointer to a shared slot that the destructor nulls, so they test both the lock and the slot.
 */
#include "Brindle/AXObservers.h"

#include <algorithm>

#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/RunningApplicationLookup.h"
#include "Library/FileURL.h"
#include "Library/RecordUtilities.h"
#include "Library/ValueReadings.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

constexpr std::string_view kAllAppBundleIdentifier = "*";
constexpr std::string_view kWindowCreated = "AXWindowCreated";
constexpr std::string_view kElementDestroyed = "AXUIElementDestroyed";

// A record without "enable" counts as enabled. A value that is present but has no integer reading
// is taken as 0, so it disables just as a plain 0 does.
bool disabled(const Record& setting) {
  const ScriptValue* enable = setting.find("enable");
  return enable != nullptr && integerReading(*enable).value_or(0) == 0;
}

// Null covers both an absent key and a value that is not text. The pointer comes from the record's
// own value, so it must not be used after the record is gone.
const std::string* textField(const Record& setting, std::string_view key) {
  const ScriptValue* value = setting.find(key);
  return value != nullptr ? value->textIf() : nullptr;
}

}  // namespace

AXObservers::AXObservers(Accessibility& accessibility, Workspace& workspace, WorkspaceNotificationCenter& notifications,
                         RunLoop& runLoop, SyntheticInput& input, SystemLog& log, HostSettings& settings,
                         InfoRecords& infoRecords, HandlerCaller& handlers)
    : accessibility_(accessibility),
      workspace_(workspace),
      notifications_(notifications),
      runLoop_(runLoop),
      input_(input),
      log_(log),
      settings_(settings),
      infoRecords_(infoRecords),
      handlers_(handlers),
      self_(std::make_shared<AXObservers*>(this)) {}

// The slot is nulled before anything else is torn down: a closure that runs during the teardown
// can still lock its weak pointer, and the null tells it to do nothing.
AXObservers::~AXObservers() {
  *self_ = nullptr;
  if (retryTimer_) {
    runLoop_.cancelTimer(*retryTimer_);
  }
  if (launchObservationAdded_) {
    accessibility_.setApplicationsChangedCallback(nullptr);
  }
  // The observers go before the elements they were registered on.
  observerDic_.clear();
}

UIElementServices AXObservers::services() { return UIElementServices{accessibility_, workspace_, input_, log_, refs_}; }

// A bundle path of "/Applications/Example.app" gives "Example". An empty path is treated like an
// absent one.
std::optional<std::string> AXObservers::bundleNameOf(const RunningApplication& application) {
  if (!application.bundlePath || application.bundlePath->empty()) {
    return std::nullopt;
  }
  return stringByDeletingPathExtension(lastPathComponent(*application.bundlePath));
}

// Null means either no entry for the spec or an entry that is not a list. The pointer leads into
// the settings, so it should not be kept across a change to them.
const List* AXObservers::settingsOf(const std::string& spec) const {
  const ScriptValue* settings = settings_.axNotificationSettingDic.find(spec);
  return settings != nullptr ? settings->listIf() : nullptr;
}

std::optional<RunningApplication> AXObservers::applicationWithPid(pid_t pid) const {
  for (RunningApplication& application : workspace_.runningApplications()) {
    if (application.processIdentifier == pid) {
      return std::move(application);
    }
  }
  return std::nullopt;
}

// Looks up with find so that asking about an unknown spec adds no empty entry; the caller gets a
// copy that later registrations do not alter.
std::vector<std::pair<std::string, UIElement>> AXObservers::registrationsOf(const std::string& spec) const {
  const auto found = checkSearchFieldDic_.find(spec);
  return found != checkSearchFieldDic_.end() ? found->second : std::vector<std::pair<std::string, UIElement>>{};
}

void AXObservers::setupAllRunningApp_axObserverCallback() {
  if (settings_.axNotificationSettingDic.contains(kAllAppBundleIdentifier)) {
    const pid_t host = workspace_.currentApplication().processIdentifier;
    for (const RunningApplication& application : workspace_.runningApplications()) {
      // The host is left out here and again in setup_axObserverCallback, because a named entry can
      // match the host as well.
      if (application.processIdentifier == host) {
        continue;
      }
      if (const auto name = bundleNameOf(application)) {
        setup_axObserverCallback(*name);
      }
    }
  }
  // An application covered by "*" and also named by its bundle name comes by a second time here.
  // Its observers are reused, and the duplicate test in addNotificationToElement drops the
  // repeated registrations.
  for (const auto& [key, value] : settings_.axNotificationSettingDic) {
    const std::string* spec = std::get_if<std::string>(&key);
    if (spec != nullptr && *spec != kAllAppBundleIdentifier) {
      setup_axObserverCallback(*spec);
    }
  }
}

void AXObservers::observeApplicationLaunchForAXNotification(bool observe) {
  watchingLaunches_ = observe;
  if (!observe || launchObservationAdded_) {
    return;
  }
  launchObservationAdded_ = true;
  const std::weak_ptr<AXObservers*> weak = weakSelf();
  notifications_.addObserver(std::string(workspace_names::kDidLaunchApplication),
                             [weak](const WorkspaceNotification& notification) {
                               // The flag is read when the launch is reported, so switching the
                               // watch off needs no removal of the observer. An event submitted
                               // before that still runs.
                               const auto self = weak.lock();
                               if (!self || !*self || !(*self)->watchingLaunches_ || !notification.application) {
                                 return;
                               }
                               (*self)->handlers_.submitEvent([weak, application = *notification.application] {
                                 // The object can be destroyed between submitting the event and
                                 // running it, so the weak pointer is tested again.
                                 if (const auto again = weak.lock(); again && *again) {
                                   (*again)->didLaunchApplicationForAXNotification(application);
                                 }
                               });
                             });
  // Gives waiting applications another try as soon as the set of accessible applications changes,
  // without waiting for the timer. Passing false keeps the names that fail again pending.
  accessibility_.setApplicationsChangedCallback([weak] {
    const auto self = weak.lock();
    if (!self || !*self || (*self)->pendingLaunches_.empty()) {
      return;
    }
    (*self)->handlers_.submitEvent([weak] {
      if (const auto again = weak.lock(); again && *again) {
        (*again)->retryPendingLaunches(false);
      }
    });
  });
}

// An empty spec, or one that no running process matches, is a success; only a failed observer
// creation gives false, and it ends the loop before later matches are visited. Calling again for
// the same spec is allowed: a known process keeps its observers and gains only registrations it
// lacks.
bool AXObservers::setup_axObserverCallback(const std::string& spec) {
  if (spec.empty()) {
    return true;
  }
  const AXCommandScope command(accessibility_);
  const pid_t host = workspace_.currentApplication().processIdentifier;
  for (const RunningApplication& application :
       runningApplicationsWithNameOrBundleIdentifier(workspace_.runningApplications(), spec)) {
    const pid_t pid = application.processIdentifier;
    if (pid == host) {
      continue;
    }
    biDic_.insert(spec);
    auto& processes = observerDic_[spec];
    auto entry = processes.find(pid);
    // An entry is stored only after both observers and the application element were obtained, so a
    // process that fails here is tried from the start by the next call.
    if (entry == processes.end()) {
      const std::weak_ptr<AXObservers*> weak = weakSelf();
      auto observer = accessibility_.createObserver(
          pid, [weak](const UIElement& element, const std::string& notification, const std::string& context) {
            if (const auto self = weak.lock(); self && *self) {
              (*self)->axObserverCallback(element, notification, context);
            }
          });
      // An error from the first creation is carried over into this variant, so the single test
      // below covers both observers and the second is not attempted after a failure.
      auto systemObserver =
          std::holds_alternative<AXError>(observer)
              ? std::variant<std::unique_ptr<AXObserver>, AXError>(std::get<AXError>(observer))
              : accessibility_.createObserver(
                    pid, [weak](const UIElement& element, const std::string& notification, const std::string& context) {
                      if (const auto self = weak.lock(); self && *self) {
                        (*self)->axObserverCallbackForSystem(element, notification, context);
                      }
                    });
      if (std::holds_alternative<AXError>(systemObserver)) {
        // The lookup by operator[] above may just have created an empty inner map; it is taken out
        // again so that no spec stays listed without processes.
        if (processes.empty()) {
          observerDic_.erase(spec);
        }
        if (!quietSetup_) {
          log_.write("AXObserverCreate Error " + std::to_string(static_cast<int>(std::get<AXError>(systemObserver))));
        }
        return false;
      }
      // Without an application element the process is skipped, which does not make the whole call
      // fail.
      UIElement root = accessibility_.applicationElement(pid);
      if (!root) {
        if (processes.empty()) {
          observerDic_.erase(spec);
        }
        continue;
      }
      entry = processes
                  .emplace(pid, ProcessObservers{std::move(std::get<std::unique_ptr<AXObserver>>(observer)),
                                                 std::move(std::get<std::unique_ptr<AXObserver>>(systemObserver)),
                                                 std::move(root)})
                  .first;
    }
    // Also runs for a process set up by an earlier call. The result is dropped, so a refusal does
    // not hold up the registrations below.
    const UIElement root = entry->second.applicationElement;
    (void)entry->second.systemObserver->addNotification(root, kWindowCreated, spec);
    if (const List* own = settingsOf(spec)) {
      registerSettings(*own, application, root, spec, true);
    }
    // The "*" records are registered under the application's own spec, so removing that spec
    // clears them too. Their "enable" field is not consulted here, unlike that of the
    // application's own records.
    if (const List* all = settingsOf(std::string(kAllAppBundleIdentifier))) {
      registerSettings(*all, application, root, spec, false);
    }
  }
  return true;
}

void AXObservers::registerSettings(const List& settings, const RunningApplication& application, const UIElement& root,
                                   const std::string& spec, bool honourEnable) {
  for (const ScriptValue& item : settings) {
    const Record* raw = item.recordIf();
    if (raw == nullptr) {
      continue;
    }
    // Field names are looked up in lower case, so a script may write "targetList" or "targetlist".
    const Record setting = lowercaseKeyDictionary(*raw);
    const std::string* name = textField(setting, "name");
    if (name == nullptr || (honourEnable && disabled(setting))) {
      continue;
    }
    const std::string* target = textField(setting, "target");
    // "target" and "targetlist" work independently: a record with both registers on the
    // application element and on what the path reaches, and a record with neither registers
    // nothing.
    if (target != nullptr && (*target == "*" || *target == "AXApplication")) {
      addNotificationToElement(*name, root, spec);
    }
    const ScriptValue* targetList = setting.find("targetlist");
    const List* path = targetList != nullptr ? targetList->listIf() : nullptr;
    if (path != nullptr && !path->empty()) {
      for (const UIElement& element : getElementFromApp(services(), application, *path, nullptr)) {
        addNotificationToElement(*name, element, spec);
      }
    }
  }
}

void AXObservers::addNotificationToElement(const std::string& notification, const UIElement& element,
                                           const std::string& spec) {
  auto& registrations = checkSearchFieldDic_[spec];
  if (registrations.empty()) {
    registrations.reserve(12);
  }
  // The pair is what must be unique. "AXMoved" asked for twice on one element is kept once, while
  // "AXMoved" and "AXResized" on it make two entries.
  for (const auto& [name, registered] : registrations) {
    if (name == notification && sameElement(registered, element)) {
      return;
    }
  }
  const auto processes = observerDic_.find(spec);
  if (processes != observerDic_.end() && !processes->second.empty()) {
    // An element from a process without observers under this spec, or a null element looked up as
    // 0, falls back to the first entry, which is the lowest process identifier in the map.
    auto entry = processes->second.find(element ? element->processIdentifier() : 0);
    if (entry == processes->second.end()) {
      entry = processes->second.begin();
    }
    (void)entry->second.observer->addNotification(element, notification, spec);
    (void)entry->second.systemObserver->addNotification(element, kElementDestroyed, spec);
  }
  // The duplicate test above reads this entry. It goes away when the element is destroyed or the
  // spec is removed, and only then can the same pair be registered again.
  registrations.emplace_back(notification, element);
}

// Both maps must be cleared together: if the registrations stayed, the duplicate test would keep
// the next setup from registering those pairs on its new observers.
void AXObservers::removeAXObserverCallback(const std::string& spec) {
  checkSearchFieldDic_.erase(spec);
  observerDic_.erase(spec);
}

void AXObservers::didLaunchApplicationForAXNotification(const RunningApplication& application) {
  const auto name = bundleNameOf(application);
  if (!name) {
    return;
  }
  if (!renewAfterLaunch(*name)) {
    pendingLaunches_.insert(*name);
    // One timer serves all waiting names. If one application fails at 0 s and another at 1.5 s,
    // the timer fires at about 2 s, and the second gets its last try after roughly half a second.
    if (!retryTimer_) {
      const std::weak_ptr<AXObservers*> weak = weakSelf();
      retryTimer_ = runLoop_.addTimer(kLaunchRetrySeconds, false, [weak] {
        const auto self = weak.lock();
        if (!self || !*self) {
          return;
        }
        (*self)->retryTimer_.reset();
        (*self)->handlers_.submitEvent([weak] {
          if (const auto again = weak.lock(); again && *again) {
            (*again)->retryPendingLaunches(true);
          }
        });
      });
    }
  }
}

// Removing first drops the entries of an earlier process of the same name. When both "*" and the
// name are in the settings, the second pass rebuilds everything, so its result alone counts. With
// neither present there is nothing to do and the result is true.
bool AXObservers::renewAfterLaunch(const std::string& name) {
  bool complete = true;
  if (settings_.axNotificationSettingDic.contains(kAllAppBundleIdentifier)) {
    removeAXObserverCallback(name);
    complete = setup_axObserverCallback(name);
  }
  if (settings_.axNotificationSettingDic.contains(name)) {
    removeAXObserverCallback(name);
    complete = setup_axObserverCallback(name);
  }
  return complete;
}

void AXObservers::retryPendingLaunches(bool last) {
  // The names are moved out so that failures can be put back into the member while this copy is
  // walked. The clear is needed because a moved-from set has no guaranteed content.
  const std::set<std::string> pending = std::move(pendingLaunches_);
  pendingLaunches_.clear();
  // Only the last try logs a failure: the first one did already.
  quietSetup_ = !last;
  for (const std::string& name : pending) {
    // After the last try a failing name is dropped, so it is not tried again until its application
    // launches anew.
    if (!renewAfterLaunch(name) && !last) {
      pendingLaunches_.insert(name);
    }
  }
  quietSetup_ = false;
  if (pendingLaunches_.empty() && retryTimer_) {
    runLoop_.cancelTimer(*retryTimer_);
    retryTimer_.reset();
  }
}

void AXObservers::axObserverCallback(const UIElement& element, const std::string& notification,
                                     const std::string& context) {
  (void)context;
  const std::weak_ptr<AXObservers*> weak = weakSelf();
  // Waits at the gate like every event: a notification that comes while a
  // handler runs (in the middle of a UIEl walk, say) runs after it.
  handlers_.submitEvent([weak, element, notification] {
    if (const auto self = weak.lock(); self && *self) {
      (*self)->doAXNotification(element, notification);
    }
  });
}

// The element is stored before the handler runs, so the UI-element commands in that handler act on
// it. An empty notification name still stores the element but calls no handler.
void AXObservers::doAXNotification(const UIElement& element, const std::string& notification) {
  setHadleAXNotificationElementRef(element);
  const pid_t pid = element && element->processIdentifier() != 0 ? element->processIdentifier() : -1;
  const std::optional<RunningApplication> application = applicationWithPid(pid);
  Record record = infoRecords_.runAppDicWithNSRunningApplication(application ? &*application : nullptr);
  if (notification.empty()) {
    return;
  }
  handlers_.doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + notification,
                                      List{ScriptValue(std::move(record))});
}

void AXObservers::axObserverCallbackForSystem(const UIElement& element, const std::string& notification,
                                              const std::string& context) {
  const std::weak_ptr<AXObservers*> weak = weakSelf();
  handlers_.submitEvent([weak, element, notification, context] {
    const auto self = weak.lock();
    if (!self || !*self) {
      return;
    }
    AXObservers& observers = **self;
    // Erases every registration on the element, whatever its notification, but only in the list of
    // the spec given by the context. Other specs watching the element registered for its
    // destruction under their own context.
    if (notification == kElementDestroyed) {
      auto found = observers.checkSearchFieldDic_.find(context);
      if (found != observers.checkSearchFieldDic_.end()) {
        std::erase_if(found->second, [&](const auto& pair) { return sameElement(pair.second, element); });
      }
    } else if (notification == kWindowCreated) {
      observers.windowCreated(element, context);
    }
  });
}

void AXObservers::windowCreated(const UIElement& window, const std::string& spec) {
  const std::optional<RunningApplication> application = applicationWithPid(window ? window->processIdentifier() : -1);
  const List* own = settingsOf(spec);
  // The event may run after the application has quit, in which case there is nothing left to
  // register on. Only the spec's own list is read here, not the "*" list.
  if (!application || own == nullptr) {
    return;
  }
  const AXCommandScope command(accessibility_);
  for (const ScriptValue& item : *own) {
    const Record* raw = item.recordIf();
    if (raw == nullptr) {
      continue;
    }
    const Record setting = lowercaseKeyDictionary(*raw);
    const std::string* name = textField(setting, "name");
    const ScriptValue* targetList = setting.find("targetlist");
    const List* path = targetList != nullptr ? targetList->listIf() : nullptr;
    // The order of the tests matters: the path must be known to be non-empty before its front is
    // read, and the front to be text before its pointer is followed.
    if (name == nullptr || path == nullptr || path->empty() || !path->front().isText() ||
        *path->front().textIf() != kCreatedWindow) {
      continue;
    }
    // The whole path is passed on together with the new window. What it reaches is recorded under
    // the same spec, so the destruction notice cleans these entries up as well.
    for (const UIElement& element : getElementFromApp(services(), *application, *path, window)) {
      addNotificationToElement(*name, element, spec);
    }
  }
}

}  // namespace quillet
