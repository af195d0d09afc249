// Accessibility over AT-SPI 2 (libatspi), the entry of the module
// quillet_atspi.
//
// Every synchronous call is bounded: libatspi's time-out is set before each
// one to at most a second, and to what is left of the command's budget of
// three seconds between beginCommand and endCommand. After one time-out an
// application counts as unresponsive for the rest of the command: nothing
// more is asked of it and its calls answer "no value". The host's own
// process is never asked (a call to itself would wait for its own main
// loop).
//
// AT-SPI listeners are global: every event of the session goes to one
// listener, which only queues it (libatspi can deliver events while one of
// its own synchronous calls waits); the queue is delivered from an idle
// source on the main loop, outside every call, to the observers of the
// event's application whose registrations are on the event's source or on
// one of its ancestors.
#include <unistd.h>

#include <algorithm>
#include <atspi/atspi.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Library/AccessibilityVocabulary.h"
#include "Platform/atspi/AtspiPart.h"

namespace quillet::atspi {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest that one call may wait. bounded() lowers it towards the end of a command: with 2500
// ms of budget left a call still gets 1000 ms, with 400 ms left it gets 400.
constexpr milliseconds kCallTimeout{1000};
// Counted from the outermost beginCommand and shared by the calls to every application, so three
// applications that each use up a full second exhaust it.
constexpr milliseconds kCommandBudget{3000};
// The object path under which an application exposes its root object. isApplication() and the
// climb in registeredOn() recognise the top of a tree by it.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
/// How far up an event's source is searched for a registered element.
constexpr int kAncestorLimit = 64;
/// How many elements a search for the focused element visits at most.
constexpr int kFocusSearchLimit = 5000;

// Takes over a string that libatspi allocated: the text is copied before the original is freed,
// and null becomes "", so callers can pass the result of a failed read without checking it.
std::string takeString(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The pointer belongs to the object's application record, so a caller that needs the name for
// longer than the object must copy it, as AtspiElement does. An object without an application
// gives "".
const char* busNameOf(AtspiAccessible* object) {
  const AtspiObject* base = ATSPI_OBJECT(object);
  return base->app != nullptr && base->app->bus_name != nullptr ? base->app->bus_name : "";
}

// Borrowed from the object like the bus name; a missing path gives "", which keeps the comparisons
// and strcmp calls on it valid.
const char* pathOf(AtspiAccessible* object) {
  const char* path = ATSPI_OBJECT(object)->path;
  return path != nullptr ? path : "";
}

/// Whether `object` offers an interface: the toolkit lists them once, and
/// libatspi keeps the list.
template <typename Interface>
bool implements(Interface* (*get)(AtspiAccessible*), AtspiAccessible* object) {
  // The getter returns a new reference when the interface is offered. It is dropped at once
  // because the answer is just yes or no; callers go on with the accessible itself.
  Interface* found = get(object);
  if (found == nullptr) {
    return false;
  }
  g_object_unref(found);
  return true;
}
// These checks come before the cast macros: ATSPI_COMPONENT, ATSPI_TEXT, ATSPI_VALUE and the like
// are applied to an object once the matching check has said yes.
bool hasComponent(AtspiAccessible* object) { return implements(&atspi_accessible_get_component_iface, object); }
bool hasText(AtspiAccessible* object) { return implements(&atspi_accessible_get_text_iface, object); }
bool hasEditableText(AtspiAccessible* object) { return implements(&atspi_accessible_get_editable_text_iface, object); }
bool hasValue(AtspiAccessible* object) { return implements(&atspi_accessible_get_value_iface, object); }
bool hasAction(AtspiAccessible* object) { return implements(&atspi_accessible_get_action_iface, object); }

// One accessible object of one application, identified by bus name and object path. Both strings
// are copied when the element is made, so comparing and hashing elements asks nothing of the
// application.
class AtspiElement final : public AccessibilityElement {
 public:
  /// Takes over the reference `object`.
  AtspiElement(AtspiAccessible* object, pid_t pid)
      : object_(object), pid_(pid), busName_(busNameOf(object)), path_(pathOf(object)) {}
  ~AtspiElement() override { g_object_unref(object_); }
  // A copy would release the same reference a second time in its destructor, so elements are
  // shared through UIElement instead.
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  pid_t processIdentifier() const override { return pid_; }
  // Two elements fetched by separate calls are equal when bus name and path agree, even if their
  // AtspiAccessible pointers differ. The process identifier takes no part, and an element of
  // another implementation is unequal.
  bool sameAs(const AccessibilityElement& other) const override {
    const auto* element = dynamic_cast<const AtspiElement*>(&other);
    return element != nullptr && element->busName_ == busName_ && element->path_ == path_;
  }
  // Built from the same two strings as sameAs(), so equal elements have equal hashes; a change to
  // one has to be made in the other.
  std::size_t hash() const override { return std::hash<std::string>{}(busName_) ^ std::hash<std::string>{}(path_); }

  // Borrowed: the element keeps its reference, so a caller that stores the pointer beyond the
  // element's life must take its own.
  AtspiAccessible* object() const { return object_; }
  const std::string& busName() const { return busName_; }
  const std::string& path() const { return path_; }
  bool isApplication() const { return path_ == kRootPath; }

 private:
  AtspiAccessible* object_;
  pid_t pid_;
  std::string busName_;
  std::string path_;
};

// Null for an empty element as well as for one of another implementation, so the public methods
// cover both cases with a single check.
const AtspiElement* atspiElement(const UIElement& element) { return dynamic_cast<const AtspiElement*>(element.get()); }

// Recognised by fragments of the message text. bounded() also measures the elapsed time, which
// catches a time-out whose message matches none of these or that came without an error.
bool isTimeoutError(const GError* error) {
  if (error == nullptr || error->message == nullptr) {
    return false;
  }
  const std::string_view message = error->message;
  return message.find("NoReply") != std::string_view::npos || message.find("Timeout") != std::string_view::npos ||
         message.find("timed out") != std::string_view::npos ||
         message.find("did not receive") != std::string_view::npos;
}

// The errors that mean the object or its whole application no longer exists. bounded() turns them
// into invalidUIElement, which tells the caller that this element is finished, unlike noValue.
bool isGoneError(const GError* error) {
  if (error == nullptr || error->message == nullptr) {
    return false;
  }
  const std::string_view message = error->message;
  return message.find("UnknownObject") != std::string_view::npos ||
         message.find("UnknownMethod") != std::string_view::npos ||
         message.find("ServiceUnknown") != std::string_view::npos ||
         message.find("does not exist") != std::string_view::npos ||
         message.find("Disconnected") != std::string_view::npos;
}

class AtspiAccessibility;

// One notification wanted on one element. addNotification refuses a second registration with the
// same element and notification, so the pair identifies it within an observer; the context is
// handed back unchanged to the callback.
struct Registration {
  UIElement element;
  std::string notification;
  std::string context;
};

// The part of an observer that event delivery needs. It is held by the AtspiObserver and by the
// hub's list, while pending deliveries refer to it weakly.
struct ObserverState {
  pid_t pid = 0;
  std::string busName;
  AXObserverCallback callback;
  std::vector<Registration> registrations;
};

/// What the observers of the module share with it: the observers alive.
struct ObserverHub {
  // Registered in createObserver and erased by the observer's destructor, so being in this list is
  // what deliver() takes as the sign that an observer still exists.
  std::vector<std::shared_ptr<ObserverState>> observers;
  // Set to null first thing in the module's destructor; addNotification checks it before it calls
  // listenFor through it.
  AtspiAccessibility* owner = nullptr;
};

// The caller's handle on an observation. It refers to the hub weakly, so it may outlive the
// module: its destructor then has no list to leave, and addNotification answers
// invalidUIElementObserver.
class AtspiObserver final : public AXObserver {
 public:
  AtspiObserver(std::weak_ptr<ObserverHub> hub, std::shared_ptr<ObserverState> state)
      : hub_(std::move(hub)), state_(std::move(state)) {}
  ~AtspiObserver() override {
    if (auto hub = hub_.lock()) {
      // Ends delivery to this observer at once, also for deliveries already collected in a running
      // deliver(), which looks each observer up in this list before calling it.
      std::erase(hub->observers, state_);
    }
  }
  AtspiObserver(const AtspiObserver&) = delete;
  AtspiObserver& operator=(const AtspiObserver&) = delete;

  AXError addNotification(const UIElement& element, std::string_view notification, std::string context) override;
  AXError removeNotification(const UIElement& element, std::string_view notification) override;

 private:
  std::weak_ptr<ObserverHub> hub_;
  std::shared_ptr<ObserverState> state_;
};

// What is kept of an event between onEvent and deliver(). The two pointers are plain references
// without a destructor behind them: whoever takes an event out of the queue must pass it to
// release() exactly once.
struct QueuedEvent {
  std::string type;
  int detail1 = 0;
  AtspiAccessible* source = nullptr;  // owned
  AtspiAccessible* child = nullptr;   // owned, for children-changed
};

// Requests and events meet in this class. Requests go through bounded(), which limits their time
// and counts them in inCall_; events go from onEvent into queue_ and from there through an idle
// source to deliver(). deliver() itself makes bounded calls, so new events can arrive while it
// works.
class AtspiAccessibility final : public Accessibility {
 public:
  // The log is kept by reference and must outlive this object.
  explicit AtspiAccessibility(SystemLog& log) : log_(log) { hub_->owner = this; }
  ~AtspiAccessibility() override {
    // Cleared before anything else is torn down, so that an observer reaching the hub sees that
    // its module is gone.
    hub_->owner = nullptr;
    // The idle source holds a plain pointer to this object, so it must not be left to run after
    // the destructor.
    if (idle_ != 0) {
      g_source_remove(idle_);
    }
    // Events that were not delivered still own their source and child references.
    for (QueuedEvent& event : queue_) {
      release(event);
    }
    if (listener_ != nullptr) {
      g_object_unref(listener_);
    }
    if (desktop_ != nullptr) {
      g_object_unref(desktop_);
    }
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  /// Turns the session's flag on, connects and reads the desktop; the
  /// reason when that fails.
  std::optional<std::string> start();

  // Each call returns a newly made element; compare the results with sameAs(), not by pointer.
  UIElement applicationElement(pid_t pid) override;
  std::optional<std::vector<std::string>> attributeNames(const UIElement& element) override;
  AXResult attributeValue(const UIElement& element, std::string_view name) override;
  bool isAttributeSettable(const UIElement& element, std::string_view name) override;
  AXError setAttributeValue(const UIElement& element, std::string_view name, const AXAttributeValue& value) override;
  std::optional<std::vector<std::string>> actionNames(const UIElement& element) override;
  AXError performAction(const UIElement& element, std::string_view action) override;
  std::variant<std::unique_ptr<AXObserver>, AXError> createObserver(pid_t pid, AXObserverCallback callback) override;
  void setApplicationsChangedCallback(std::function<void()> callback) override;
  void beginCommand() override;
  void endCommand() override;

  /// Listens to the events `notification` needs; false when that fails.
  bool listenFor(std::string_view notification);

 private:
  /// Runs `call(&error)` against the application `busName`, bounded; false
  /// when it was not run (unresponsive application, budget spent), failed
  /// or timed out. `failure`, when given, tells which of those.
  template <typename Call>
  bool bounded(const std::string& busName, Call&& call, AXError* failure = nullptr);
  bool admits(const std::string& busName) const;
  milliseconds timeLeft() const;

  pid_t processOf(AtspiAccessible* object);
  UIElement wrap(AtspiAccessible* object, pid_t pid) const;
  /// The element's AT-SPI role name, "" when it cannot be read.
  std::string roleName(const AtspiElement& element);
  bool hasState(const AtspiElement& element, AtspiStateType state);
  std::vector<UIElement> children(const AtspiElement& element);
  std::vector<UIElement> windows(const AtspiElement& application);
  UIElement activeWindow(const AtspiElement& application);
  UIElement focusedElement(const AtspiElement& application);
  AXResult valueOf(const AtspiElement& element);
  std::optional<AtspiRect> extents(const AtspiElement& element);
  AXError setValue(const AtspiElement& element, const AXAttributeValue& value);
  AXError stepValue(const AtspiElement& element, int direction);
  AXError raise(const AtspiElement& element);
  bool activateXWindow(pid_t pid, const std::string& title);
  std::vector<std::string> ownActions(const AtspiElement& element);
  std::optional<std::map<std::string, std::string>> ownAttributes(const AtspiElement& element);

  static void onEvent(AtspiEvent* event, void* self);
  void schedule();
  static gboolean onIdle(void* self);
  void deliver();
  bool registeredOn(const Registration& registration, AtspiAccessible* source);
  // Takes a reference to the event but leaves its pointers set, so a second call on the same event
  // would drop references it no longer owns.
  static void release(QueuedEvent& event) {
    if (event.source != nullptr) {
      g_object_unref(event.source);
    }
    if (event.child != nullptr) {
      g_object_unref(event.child);
    }
  }

  SystemLog& log_;
  // An owned reference to the registry's desktop object, whose children are the applications. It
  // stays null until start() has reached the registry, and applicationElement answers nothing
  // until then.
  AtspiAccessible* desktop_ = nullptr;
  // Lets deliver() tell a change in the list of applications from a change inside one application,
  // as both arrive as children-changed events.
  std::string registryBus_;
  // Process identifiers by bus name. The map is emptied when the registry reports that
  // applications came or went.
  std::map<std::string, pid_t> processes_;
  // Counts nested beginCommand calls; the budget and the unresponsive set apply while it is above
  // zero.
  int commandDepth_ = 0;
  // Meaningful only while commandDepth_ is above zero.
  Clock::time_point commandDeadline_;
  // Bus names that timed out in the current command. It is empty outside a command, since
  // bounded() adds to it within one only and the last endCommand clears it.
  std::set<std::string> unresponsive_;
  // Bus names whose time-out has been logged. It is not cleared with the command, so an
  // application that stays slow does not fill the log.
  std::set<std::string> reported_;
  // The number of bounded() calls now on the stack; above zero, events may be queued but not
  // delivered.
  int inCall_ = 0;

  AtspiEventListener* listener_ = nullptr;
  // The event types registered so far. Types are added and not taken out, so removing a
  // notification leaves its events arriving, and deliver() finds no registration for them.
  std::set<std::string, std::less<>> listening_;
  std::deque<QueuedEvent> queue_;
  // The pending idle source, or 0 when there is none; this is what keeps schedule() from adding a
  // second one.
  guint idle_ = 0;
  // Set when an event or the idle source came during a bounded call; the outermost bounded() then
  // schedules the delivery when it ends.
  bool deliverAfterCall_ = false;
  std::shared_ptr<ObserverHub> hub_ = std::make_shared<ObserverHub>();
  std::function<void()> applicationsChanged_;
  // The bus name of the application whose window was last activated, "" before the first such
  // event. It supplies the target of the next AXApplicationDeactivated.
  std::string activeBus_;
  Display* display_ = nullptr;
  // Remembers the attempt rather than its success, so a session without an X display is tried once
  // and not on each raise.
  bool displayTried_ = false;
};

std::optional<std::string> AtspiAccessibility::start() {
  // Qt, Chromium and Firefox build their trees only while this is on; it
  // is the session's flag, so every application of the session sees it.
  GError* error = nullptr;
  // This goes over the ordinary session bus: the switch for accessibility is a property there,
  // while the accessible objects live on a bus of their own that atspi_init() connects to below.
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    std::string why = std::string("no session bus: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return why;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  g_object_unref(session);
  // A missing reply ends the start here, before libatspi is initialised, and the returned text
  // gives the caller the reason.
  if (reply == nullptr) {
    std::string why = std::string("the accessibility bus does not answer: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return why;
  }
  g_variant_unref(reply);
  atspi_set_timeout(static_cast<int>(kCallTimeout.count()), static_cast<int>(kCallTimeout.count()));
  // atspi_init() answers 0 on success and 1 when it was initialised before; both are fine, higher
  // values are errors.
  if (atspi_init() > 1) {
    return std::string("libatspi cannot connect to the accessibility bus");
  }
  desktop_ = atspi_get_desktop(0);
  if (desktop_ == nullptr) {
    return std::string("the accessibility registry has no desktop");
  }
  registryBus_ = busNameOf(desktop_);
  GError* childError = nullptr;
  // The count itself is not used. The call proves that the registry answers, so that a dead one is
  // reported now instead of showing up later as an empty list of applications.
  atspi_accessible_get_child_count(desktop_, &childError);
  if (childError != nullptr) {
    std::string why = std::string("the accessibility registry does not answer: ") + childError->message;
    g_error_free(childError);
    return why;
  }
  listener_ = atspi_event_listener_new(&AtspiAccessibility::onEvent, this, nullptr);
  // libatspi keeps the names, roles, states and children it has read up to
  // date from these events; only then may it cache them (see
  // applicationElement).
  for (const char* type : {"object:children-changed", "object:property-change", "object:state-changed"}) {
    GError* listenError = nullptr;
    if (atspi_event_listener_register(listener_, type, &listenError) == FALSE) {
      std::string why = std::string("cannot listen to ") + type + ": " + listenError->message;
      g_error_free(listenError);
      return why;
    }
    // Recorded as heard, so that listenFor later finds subtypes such as
    // "object:state-changed:focused" covered and does not register them again, which would deliver
    // the event twice.
    listening_.insert(type);
  }
  return std::nullopt;
}

// --- bounded calls --------------------------------------------------------

milliseconds AtspiAccessibility::timeLeft() const {
  // Without a command there is no shared budget, and each call may take the full second.
  if (commandDepth_ == 0) {
    return kCallTimeout;
  }
  // Negative once the deadline has passed; admits() treats that like zero, and bounded() does not
  // reach its clamp in that case.
  return std::chrono::duration_cast<milliseconds>(commandDeadline_ - Clock::now());
}

bool AtspiAccessibility::admits(const std::string& busName) const {
  // Outside a command both conditions hold: the unresponsive set is empty and the time left is the
  // full second.
  return !unresponsive_.contains(busName) && timeLeft() > milliseconds(0);
}

// The one way a request reaches an application's objects: it refuses, sets the time-out, runs the
// call and classifies the outcome. The busName must be that of the application being asked, since
// a time-out is charged to it.
template <typename Call>
bool AtspiAccessibility::bounded(const std::string& busName, Call&& call, AXError* failure) {
  if (!admits(busName)) {
    if (failure != nullptr) {
      *failure = AXError::noValue;
    }
    return false;
  }
  // The time can shrink below a millisecond between admits() and this line, so the lower bound
  // keeps the value passed on positive.
  const milliseconds timeout = std::clamp(timeLeft(), milliseconds(1), kCallTimeout);
  atspi_set_timeout(static_cast<int>(timeout.count()), static_cast<int>(timeout.count()));
  const Clock::time_point started = Clock::now();
  GError* error = nullptr;
  // Must surround the call, as libatspi can run onEvent while it waits for the reply; the count is
  // what makes onEvent hold back its delivery.
  ++inCall_;
  call(&error);
  --inCall_;
  // The clock is a second test because some calls, such as reading the state set, pass no error
  // on. A call that succeeds but uses up its whole time-out therefore counts as timed out too.
  const bool timedOut = isTimeoutError(error) || Clock::now() - started >= timeout;
  if (timedOut) {
    // Outside a command no endCommand would lift the mark again, so the application is not marked
    // there.
    if (commandDepth_ > 0) {
      unresponsive_.insert(busName);
    }
    // insert() reports whether the name was new, which makes this one line per bus name for the
    // life of this object.
    if (reported_.insert(busName).second) {
      log_.write("accessibility: the application " + busName + " did not answer within " +
                 std::to_string(timeout.count()) + " ms; it is left alone for the rest of the command");
    }
  }
  // A time-out is tested first; of the other errors, those that say the object is gone become
  // invalidUIElement and the rest noValue. Methods that write turn noValue into cannotComplete. On
  // success the value is set too but means nothing.
  if (failure != nullptr) {
    *failure = timedOut ? AXError::noValue : isGoneError(error) ? AXError::invalidUIElement : AXError::noValue;
  }
  // Callers may still receive an object from a call that timed out, which is why several of them
  // free their result on the failure path.
  const bool ok = error == nullptr && !timedOut;
  g_clear_error(&error);
  // Nested calls leave this to the outermost one, since delivering makes calls of its own and must
  // start with none on the stack.
  if (inCall_ == 0 && deliverAfterCall_) {
    deliverAfterCall_ = false;
    schedule();
  }
  return ok;
}

void AtspiAccessibility::beginCommand() {
  // Commands nest: an inner one neither extends the deadline nor forgives an application that has
  // timed out. A new outermost command gives every application another chance.
  if (commandDepth_++ == 0) {
    commandDeadline_ = Clock::now() + kCommandBudget;
    unresponsive_.clear();
  }
}

void AtspiAccessibility::endCommand() {
  // An endCommand without a matching beginCommand is ignored, so the depth cannot fall below zero.
  if (commandDepth_ > 0 && --commandDepth_ == 0) {
    unresponsive_.clear();
  }
}

// --- elements -------------------------------------------------------------

pid_t AtspiAccessibility::processOf(AtspiAccessible* object) {
  // Keyed by bus name, so the objects of one application share a single lookup.
  const std::string bus = busNameOf(object);
  auto found = processes_.find(bus);
  if (found != processes_.end()) {
    return found->second;
  }
  // The bus daemon answers this, not the application.
  GError* error = nullptr;
  const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(object, &error));
  // A failure is not stored, so the next lookup asks again. The 0 returned matches no request,
  // because applicationElement turns away identifiers below 1.
  if (error != nullptr) {
    g_error_free(error);
    return 0;
  }
  processes_[bus] = pid;
  return pid;
}

// Consumes the caller's reference; a caller that wants to keep its own must add one first, as
// deliver() does. A null object gives a null element.
UIElement AtspiAccessibility::wrap(AtspiAccessible* object, pid_t pid) const {
  if (object == nullptr) {
    return nullptr;
  }
  return std::make_shared<AtspiElement>(object, pid);
}

// Finds the application by walking the registry's children and comparing process identifiers; the
// first match wins. Null means there is no such application on the accessibility bus, or that it
// is the host itself.
UIElement AtspiAccessibility::applicationElement(pid_t pid) {
  if (pid <= 0 || pid == getpid() || desktop_ == nullptr) {
    return nullptr;
  }
  GError* error = nullptr;
  // These calls go to the registry and not through bounded(), so the time-out is set by hand; an
  // earlier bounded call may have left a much shorter one behind.
  atspi_set_timeout(static_cast<int>(kCallTimeout.count()), static_cast<int>(kCallTimeout.count()));
  const int count = atspi_accessible_get_child_count(desktop_, &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    // An application can leave between the count and this read. A child that cannot be read is
    // passed over and the search goes on.
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop_, i, &error);
    g_clear_error(&error);
    if (application == nullptr) {
      continue;
    }
    if (processOf(application) == pid) {
      // What libatspi has read of the application stays until an event
      // says it changed, so a path search asks each element once.
      atspi_accessible_set_cache_mask(application, ATSPI_CACHE_DEFAULT);
      return wrap(application, pid);
    }
    // Only the child that matched hands its reference to an element; the others are released here.
    g_object_unref(application);
  }
  return nullptr;
}

std::string AtspiAccessibility::roleName(const AtspiElement& element) {
  AtspiRole role = ATSPI_ROLE_INVALID;
  if (!bounded(element.busName(), [&](GError** error) { role = atspi_accessible_get_role(element.object(), error); })) {
    return "";
  }
  // libatspi turns the role number into its name locally, in a newly allocated string that
  // takeString frees.
  return takeString(atspi_role_get_name(role));
}

bool AtspiAccessibility::hasState(const AtspiElement& element, AtspiStateType state) {
  AtspiStateSet* states = nullptr;
  // The state getter has no error parameter, so a null set is the sign of failure. An element
  // whose states cannot be read counts as not having the state.
  bounded(element.busName(), [&](GError**) { states = atspi_accessible_get_state_set(element.object()); });
  if (states == nullptr) {
    return false;
  }
  const bool has = atspi_state_set_contains(states, state) != FALSE;
  g_object_unref(states);
  return has;
}

// Reads the count and then the children one by one, each in its own bounded call, so the result
// can be shorter than the count when some of them fail.
std::vector<UIElement> AtspiAccessibility::children(const AtspiElement& element) {
  std::vector<UIElement> out;
  int count = 0;
  if (!bounded(element.busName(),
               [&](GError** error) { count = atspi_accessible_get_child_count(element.object(), error); })) {
    return out;
  }
  // A negative count would turn into a huge size here; it is raised to 0, and the loop below then
  // does not run.
  out.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = nullptr;
    if (!bounded(element.busName(),
                 [&](GError** error) { child = atspi_accessible_get_child_at_index(element.object(), i, error); })) {
      // One unreadable child is skipped, but once the application is unresponsive or the budget is
      // spent the remaining reads would all be refused, so the loop stops and returns what it has.
      if (!admits(element.busName())) {
        break;
      }
      continue;
    }
    if (child != nullptr) {
      // Children are given the parent's process identifier instead of each being looked up.
      out.push_back(wrap(child, element.processIdentifier()));
    }
  }
  return out;
}

// Keeps those direct children of the application whose role maps to AXWindow, in the toolkit's
// order. It costs one role request per child, so callers should not ask for it repeatedly.
std::vector<UIElement> AtspiAccessibility::windows(const AtspiElement& application) {
  std::vector<UIElement> out;
  for (UIElement& child : children(application)) {
    if (axRoleForAtspiRole(roleName(*atspiElement(child))).role == "AXWindow") {
      out.push_back(std::move(child));
    }
  }
  return out;
}

// The first window with the active state; null when the application has none, which is usual while
// the user works in another application. AXMainWindow and AXFocusedWindow are both answered from
// here.
UIElement AtspiAccessibility::activeWindow(const AtspiElement& application) {
  for (UIElement& window : windows(application)) {
    if (hasState(*atspiElement(window), ATSPI_STATE_ACTIVE)) {
      return window;
    }
  }
  return nullptr;
}

// Searches the active window alone, so an application without one has no focused element here even
// if some element carries the focused state.
UIElement AtspiAccessibility::focusedElement(const AtspiElement& application) {
  UIElement window = activeWindow(application);
  if (!window) {
    return nullptr;
  }
  // Depth first through what is showing, bounded.
  std::vector<UIElement> stack{window};
  int visited = 0;
  // Three things end the search: nothing left to visit, the limit of visited elements, and an
  // application that timed out or a budget that ran out. In the last two cases the answer is null,
  // as if nothing had the focus.
  while (!stack.empty() && visited++ < kFocusSearchLimit && admits(application.busName())) {
    UIElement element = std::move(stack.back());
    stack.pop_back();
    const AtspiElement& atspi = *atspiElement(element);
    if (hasState(atspi, ATSPI_STATE_FOCUSED)) {
      return element;
    }
    // What is not showing is skipped with everything below it, which keeps hidden pages and closed
    // menus out of the search. The window itself is exempt, so its children are looked at in any
    // case.
    if (element != window && !hasState(atspi, ATSPI_STATE_SHOWING)) {
      continue;
    }
    std::vector<UIElement> below = children(atspi);
    // Pushed in reverse so that the first child is on top of the stack: for children A, B, C the
    // stack receives C, B, A and A is visited next, with its whole subtree before B.
    stack.insert(stack.end(), std::make_move_iterator(below.rbegin()), std::make_move_iterator(below.rend()));
  }
  return nullptr;
}

// The rectangle is in screen coordinates. It is copied out so that libatspi's allocation can be
// freed here; none means no component interface or a failed read.
std::optional<AtspiRect> AtspiAccessibility::extents(const AtspiElement& element) {
  if (!hasComponent(element.object())) {
    return std::nullopt;
  }
  AtspiRect* rect = nullptr;
  bounded(element.busName(), [&](GError** error) {
    rect = atspi_component_get_extents(ATSPI_COMPONENT(element.object()), ATSPI_COORD_TYPE_SCREEN, error);
  });
  if (rect == nullptr) {
    return std::nullopt;
  }
  AtspiRect out = *rect;
  g_free(rect);
  return out;
}

// The order of the tests decides the answer: the two-state roles come first, then a numeric value,
// then the text. An element that offers both a value and a text therefore answers with its number.
AXResult AtspiAccessibility::valueOf(const AtspiElement& element) {
  AtspiAccessible* object = element.object();
  const std::string role = roleName(element);
  // These roles answer from their checked state, as 1 or 0, even if they also offer a value or a
  // text; a check box labelled "Wrap lines" that is ticked gives 1 and not its label.
  if (role == "check box" || role == "radio button" || role == "toggle button" || role == "check menu item" ||
      role == "radio menu item") {
    return AXResult{AXAttributeValue(hasState(element, ATSPI_STATE_CHECKED) ? 1.0 : 0.0)};
  }
  if (hasValue(object)) {
    double value = 0;
    if (bounded(element.busName(),
                [&](GError** error) { value = atspi_value_get_current_value(ATSPI_VALUE(object), error); })) {
      return AXResult{AXAttributeValue(value)};
    }
    return AXResult::failed(AXError::noValue);
  }
  if (hasText(object)) {
    gchar* text = nullptr;
    // The end offset -1 stands for the end of the text, so the whole text is read.
    if (bounded(element.busName(),
                [&](GError** error) { text = atspi_text_get_text(ATSPI_TEXT(object), 0, -1, error); })) {
      return AXResult{AXAttributeValue(takeString(text))};
    }
    g_free(text);
  }
  return AXResult::failed(AXError::noValue);
}

// The attributes the toolkit itself attaches, copied into a map so that the table can be released.
// None means the read failed; an application that attaches none may give an empty map.
std::optional<std::map<std::string, std::string>> AtspiAccessibility::ownAttributes(const AtspiElement& element) {
  GHashTable* table = nullptr;
  if (!bounded(element.busName(),
               [&](GError** error) { table = atspi_accessible_get_attributes(element.object(), error); }) ||
      table == nullptr) {
    // A call that ran out of time may still have handed over a table, which then has to be
    // released here.
    if (table != nullptr) {
      g_hash_table_unref(table);
    }
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  GHashTableIter iter;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value) != FALSE) {
    out[static_cast<const char*>(key)] = value != nullptr ? static_cast<const char*>(value) : "";
  }
  g_hash_table_unref(table);
  return out;
}

// Composes the list from the role, the interfaces offered and the toolkit's own attributes. It
// promises names and not values: a listed attribute can still answer noValue.
std::optional<std::vector<std::string>> AtspiAccessibility::attributeNames(const UIElement& element) {
  const AtspiElement* atspi = atspiElement(element);
  if (atspi == nullptr || atspi->processIdentifier() == getpid() || !admits(atspi->busName())) {
    return std::nullopt;
  }
  AtspiAccessible* object = atspi->object();
  const std::string role = roleName(*atspi);
  // Every element has a role, so an empty one means the application did not answer; none is
  // returned rather than a list that looks complete.
  if (role.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> names{"AXRole"};
  // The multi-line state takes part in the mapping because AT-SPI may use the same role for
  // one-line and multi-line text. attributeValue passes it as well, so both agree on the subrole.
  const AXRoleNames ax = axRoleForAtspiRole(role, hasState(*atspi, ATSPI_STATE_MULTI_LINE));
  if (!ax.subrole.empty()) {
    names.emplace_back("AXSubrole");
  }
  for (const char* name : {"AXRoleDescription", "AXTitle", "AXDescription", "AXChildren"}) {
    names.emplace_back(name);
  }
  if (atspi->isApplication()) {
    for (const char* name : {"AXWindows", "AXMainWindow", "AXFocusedWindow", "AXFocusedUIElement"}) {
      names.emplace_back(name);
    }
  } else {
    names.emplace_back("AXParent");
  }
  const bool text = hasText(object);
  // Check boxes and radio buttons are named here because valueOf answers for them from their
  // state, without a value or text interface.
  if (hasValue(object) || text || ax.role == "AXCheckBox" || ax.role == "AXRadioButton") {
    names.emplace_back("AXValue");
  }
  if (hasComponent(object)) {
    for (const char* name : {"AXPosition", "AXSize", "AXFrame"}) {
      names.emplace_back(name);
    }
  }
  for (const char* name : {"AXEnabled", "AXFocused", "AXSelected"}) {
    names.emplace_back(name);
  }
  if (text) {
    for (const char* name :
         {"AXSelectedText", "AXSelectedTextRange", "AXVisibleCharacterRange", "AXNumberOfCharacters"}) {
      names.emplace_back(name);
    }
  }
  names.emplace_back("AXIdentifier");
  if (auto own = ownAttributes(*atspi)) {
    for (const auto& [name, value] : *own) {
      // An attribute of the toolkit that has the name of one listed above is not listed again;
      // attributeValue also prefers the built-in meaning.
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    }
  }
  return names;
}

// Answers by name: first the attributes composed from AT-SPI calls, and last the toolkit's own
// attributes for any name not handled before. An element of another kind is illegalArgument, while
// the host itself and an application that may not be asked give noValue.
AXResult AtspiAccessibility::attributeValue(const UIElement& element, std::string_view name) {
  const AtspiElement* atspi = atspiElement(element);
  if (atspi == nullptr) {
    return AXResult::failed(AXError::illegalArgument);
  }
  if (atspi->processIdentifier() == getpid() || !admits(atspi->busName())) {
    return AXResult::failed(AXError::noValue);
  }
  AtspiAccessible* object = atspi->object();
  const std::string& bus = atspi->busName();
  AXError failure = AXError::noValue;
  // Runs one of the string getters, which share a signature, and passes on the reason for a
  // failure. An empty string counts as a value here; AXIdentifier alone treats it as missing.
  auto text = [&](gchar* (*read)(AtspiAccessible*, GError**)) -> AXResult {
    gchar* value = nullptr;
    if (!bounded(
            bus, [&](GError** error) { value = read(object, error); }, &failure)) {
      g_free(value);
      return AXResult::failed(failure);
    }
    return AXResult{AXAttributeValue(takeString(value))};
  };
  auto state = [&](AtspiStateType type) -> AXResult {
    AtspiStateSet* states = nullptr;
    bounded(bus, [&](GError**) { states = atspi_accessible_get_state_set(object); });
    if (states == nullptr) {
      return AXResult::failed(AXError::noValue);
    }
    // A defunct object still answers with a state set, so this state is tested first; otherwise a
    // destroyed element would look like one that is merely disabled or unfocused.
    if (atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT) != FALSE) {
      g_object_unref(states);
      return AXResult::failed(AXError::invalidUIElement);
    }
    const bool has = atspi_state_set_contains(states, type) != FALSE;
    g_object_unref(states);
    return AXResult{AXAttributeValue(has)};
  };
  if (name == "AXRole" || name == "AXSubrole") {
    const std::string role = roleName(*atspi);
    if (role.empty()) {
      return AXResult::failed(AXError::noValue);
    }
    const AXRoleNames ax = axRoleForAtspiRole(role, hasState(*atspi, ATSPI_STATE_MULTI_LINE));
    const std::string& value = name == "AXRole" ? ax.role : ax.subrole;
    // A role without a subrole maps to an empty string, which is reported as no value.
    return value.empty() ? AXResult::failed(AXError::noValue) : AXResult{AXAttributeValue(value)};
  }
  if (name == "AXRoleDescription") {
    return text(&atspi_accessible_get_localized_role_name);
  }
  if (name == "AXTitle") {
    return text(&atspi_accessible_get_name);
  }
  if (name == "AXDescription") {
    return text(&atspi_accessible_get_description);
  }
  if (name == "AXIdentifier") {
    AXResult id = text(&atspi_accessible_get_accessible_id);
    if (id && id.value->get<std::string>()->empty()) {
      return AXResult::failed(AXError::noValue);
    }
    return id;
  }
  if (name == "AXValue") {
    return valueOf(*atspi);
  }
  if (name == "AXChildren") {
    AXAttributeValue::List list;
    for (UIElement& child : children(*atspi)) {
      list.emplace_back(std::move(child));
    }
    return AXResult{AXAttributeValue(std::move(list))};
  }
  if (name == "AXParent") {
    // The parent of an application's root would be the registry's desktop, which belongs to no
    // application, so the tree ends here.
    if (atspi->isApplication()) {
      return AXResult::failed(AXError::noValue);
    }
    AtspiAccessible* parent = nullptr;
    if (!bounded(
            bus, [&](GError** error) { parent = atspi_accessible_get_parent(object, error); }, &failure) ||
        parent == nullptr) {
      if (parent != nullptr) {
        g_object_unref(parent);
      }
      return AXResult::failed(failure);
    }
    // The parent is taken to belong to the same process, as the children are.
    return AXResult{AXAttributeValue(wrap(parent, atspi->processIdentifier()))};
  }
  if (name == "AXWindows" || name == "AXMainWindow" || name == "AXFocusedWindow" || name == "AXFocusedUIElement") {
    if (!atspi->isApplication()) {
      return AXResult::failed(AXError::noValue);
    }
    if (name == "AXWindows") {
      AXAttributeValue::List list;
      for (UIElement& window : windows(*atspi)) {
        list.emplace_back(std::move(window));
      }
      return AXResult{AXAttributeValue(std::move(list))};
    }
    // The main window and the focused window are the same here: the window that carries the active
    // state.
    UIElement found = name == "AXFocusedUIElement" ? focusedElement(*atspi) : activeWindow(*atspi);
    return found ? AXResult{AXAttributeValue(std::move(found))} : AXResult::failed(AXError::noValue);
  }
  if (name == "AXPosition" || name == "AXSize" || name == "AXFrame") {
    const std::optional<AtspiRect> rect = extents(*atspi);
    if (!rect) {
      return AXResult::failed(AXError::noValue);
    }
    const AXPoint origin{static_cast<double>(rect->x), static_cast<double>(rect->y)};
    const AXSize size{static_cast<double>(rect->width), static_cast<double>(rect->height)};
    if (name == "AXPosition") {
      return AXResult{AXAttributeValue(origin)};
    }
    if (name == "AXSize") {
      return AXResult{AXAttributeValue(size)};
    }
    return AXResult{AXAttributeValue(AXRect{origin, size})};
  }
  if (name == "AXEnabled") {
    return state(ATSPI_STATE_ENABLED);
  }
  if (name == "AXFocused") {
    return state(ATSPI_STATE_FOCUSED);
  }
  if (name == "AXSelected") {
    return state(ATSPI_STATE_SELECTED);
  }
  if (name == "AXSelectedText" || name == "AXSelectedTextRange" || name == "AXVisibleCharacterRange" ||
      name == "AXNumberOfCharacters") {
    if (!hasText(object)) {
      return AXResult::failed(AXError::noValue);
    }
    AtspiText* textInterface = ATSPI_TEXT(object);
    int count = 0;
    // The count is read first for all four names, so an application that does not answer fails
    // here with its reason before any selection is asked for.
    if (!bounded(
            bus, [&](GError** error) { count = atspi_text_get_character_count(textInterface, error); }, &failure)) {
      return AXResult::failed(failure);
    }
    if (name == "AXNumberOfCharacters") {
      return AXResult{AXAttributeValue(static_cast<double>(count))};
    }
    if (name == "AXVisibleCharacterRange") {
      // The whole text is reported as visible: a text of 12 characters gives location 0 and length
      // 12.
      return AXResult{AXAttributeValue(AXRange{0, count})};
    }
    int selections = 0;
    bounded(bus, [&](GError** error) { selections = atspi_text_get_n_selections(textInterface, error); });
    long start = 0;
    long end = 0;
    // Only the first selection is used. AT-SPI gives start and end offsets, the result a location
    // and a length: a selection from 3 to 8 becomes location 3, length 5.
    if (selections > 0) {
      AtspiRange* range = nullptr;
      bounded(bus, [&](GError** error) { range = atspi_text_get_selection(textInterface, 0, error); });
      if (range != nullptr) {
        start = range->start_offset;
        end = range->end_offset;
        g_free(range);
      }
    } else {
      int caret = 0;
      bounded(bus, [&](GError** error) { caret = atspi_text_get_caret_offset(textInterface, error); });
      // Without a selection the caret stands for an empty one, so a caret at 5 gives location 5,
      // length 0. A negative offset is raised to 0.
      start = end = std::max(caret, 0);
    }
    if (name == "AXSelectedTextRange") {
      return AXResult{AXAttributeValue(AXRange{start, end - start})};
    }
    gchar* selected = nullptr;
    bounded(bus, [&](GError** error) {
      selected = atspi_text_get_text(textInterface, static_cast<int>(start), static_cast<int>(end), error);
    });
    return AXResult{AXAttributeValue(takeString(selected))};
  }
  if (name == "AXHelp") {
    auto own = ownAttributes(*atspi);
    if (own) {
      // The keys are tried in this order, so an element with both answers with its help text.
      for (const char* key : {"help-text", "tooltip"}) {
        auto found = own->find(key);
        if (found != own->end()) {
          return AXResult{AXAttributeValue(found->second)};
        }
      }
    }
    return AXResult::failed(AXError::noValue);
  }
  // Names reach this point when nothing above claimed them, among them the extra ones that
  // attributeNames took from the same table.
  auto own = ownAttributes(*atspi);
  if (own) {
    auto found = own->find(std::string(name));
    if (found != own->end()) {
      return AXResult{AXAttributeValue(found->second)};
    }
  }
  return AXResult::failed(AXError::noValue);
}

bool AtspiAccessibility::isAttributeSettable(const UIElement& element, std::string_view name) {
  const AtspiElement* atspi = atspiElement(element);
  if (atspi == nullptr || atspi->processIdentifier() == getpid() || !admits(atspi->busName())) {
    return false;
  }
  AtspiAccessible* object = atspi->object();
  if (name == "AXValue") {
    // Editable text is tested before the numeric value, in the same order in which setValue
    // chooses how to write.
    if (hasEditableText(object)) {
      return hasState(*atspi, ATSPI_STATE_EDITABLE);
    }
    return hasValue(object);
  }
  if (name == "AXFocused") {
    return hasComponent(object) && hasState(*atspi, ATSPI_STATE_FOCUSABLE);
  }
  if (name == "AXPosition" || name == "AXSize") {
    // Moving and resizing are offered for windows only, although other elements with a component
    // interface report a position and a size as well.
    return hasComponent(object) && axRoleForAtspiRole(roleName(*atspi)).role == "AXWindow";
  }
  if (name == "AXSelectedTextRange") {
    return hasText(object);
  }
  return false;
}

// Chooses the way of writing by interface, editable text before number, and converts the given
// value to what that interface takes. A value of a type that cannot be converted is
// illegalArgument and the application is not asked.
AXError AtspiAccessibility::setValue(const AtspiElement& element, const AXAttributeValue& value) {
  AtspiAccessible* object = element.object();
  AXError failure = AXError::failure;
  gboolean done = FALSE;
  if (hasEditableText(object)) {
    std::string text;
    if (const auto* s = value.get<std::string>()) {
      text = *s;
    } else if (const auto* n = value.get<double>()) {
      text = std::to_string(*n);
    } else {
      return AXError::illegalArgument;
    }
    if (!bounded(
            element.busName(),
            [&](GError** error) {
              done = atspi_editable_text_set_text_contents(ATSPI_EDITABLE_TEXT(object), text.c_str(), error);
            },
            &failure)) {
      // noValue makes no sense as the result of a write, so a refused, failed or timed-out call
      // becomes cannotComplete; invalidUIElement passes through unchanged.
      return failure == AXError::noValue ? AXError::cannotComplete : failure;
    }
    return done != FALSE ? AXError::success : AXError::failure;
  }
  if (hasValue(object)) {
    double number = 0;
    if (const auto* n = value.get<double>()) {
      number = *n;
    } else if (const auto* s = value.get<std::string>()) {
      char* end = nullptr;
      number = std::strtod(s->c_str(), &end);
      // strtod leaves the end at the start when it found no number, so "abc" and "" are refused,
      // while "12 pt" is read as 12.
      if (end == s->c_str()) {
        return AXError::illegalArgument;
      }
    } else if (const auto* b = value.get<bool>()) {
      number = *b ? 1 : 0;
    } else {
      return AXError::illegalArgument;
    }
    if (!bounded(
            element.busName(),
            [&](GError** error) { done = atspi_value_set_current_value(ATSPI_VALUE(object), number, error); },
            &failure)) {
      return failure == AXError::noValue ? AXError::cannotComplete : failure;
    }
    return done != FALSE ? AXError::success : AXError::failure;
  }
  return AXError::attributeUnsupported;
}

AXError AtspiAccessibility::setAttributeValue(const UIElement& element, std::string_view name,
                                              const AXAttributeValue& value) {
  const AtspiElement* atspi = atspiElement(element);
  if (atspi == nullptr) {
    return AXError::illegalArgument;
  }
  if (atspi->processIdentifier() == getpid() || !admits(atspi->busName())) {
    return AXError::cannotComplete;
  }
  AtspiAccessible* object = atspi->object();
  AXError failure = AXError::failure;
  gboolean done = FALSE;
  // Joins two levels of result: whether the call ran at all, and whether the application accepted
  // the request. It reads failure and done by reference, which bounded() and the lambdas below
  // fill in before finish is entered.
  auto finish = [&](bool ran) {
    if (!ran) {
      return failure == AXError::noValue ? AXError::cannotComplete : failure;
    }
    return done != FALSE ? AXError::success : AXError::failure;
  };
  if (name == "AXValue") {
    return setValue(*atspi, value);
  }
  if (name == "AXFocused") {
    const bool* focus = value.get<bool>();
    const double* number = value.get<double>();
    if (focus == nullptr && number == nullptr) {
      return AXError::illegalArgument;
    }
    if (!hasComponent(object)) {
      return AXError::attributeUnsupported;
    }
    // A number is accepted in place of a boolean, with anything but 0 meaning true.
    if (!(focus != nullptr ? *focus : *number != 0)) {
      return AXError::success;  // focus cannot be given away, only taken
    }
    return finish(bounded(
        atspi->busName(), [&](GError** error) { done = atspi_component_grab_focus(ATSPI_COMPONENT(object), error); },
        &failure));
  }
  if (name == "AXPosition" || name == "AXSize") {
    if (!hasComponent(object)) {
      return AXError::attributeUnsupported;
    }
    AtspiComponent* component = ATSPI_COMPONENT(object);
    if (name == "AXPosition") {
      const auto* point = value.get<AXPoint>();
      if (point == nullptr) {
        return AXError::illegalArgument;
      }
      return finish(bounded(
          atspi->busName(),
          [&](GError** error) {
            done = atspi_component_set_position(component, static_cast<int>(point->x), static_cast<int>(point->y),
                                                ATSPI_COORD_TYPE_SCREEN, error);
          },
          &failure));
    }
    const auto* size = value.get<AXSize>();
    if (size == nullptr) {
      return AXError::illegalArgument;
    }
    return finish(bounded(
        atspi->busName(),
        [&](GError** error) {
          done =
              atspi_component_set_size(component, static_cast<int>(size->width), static_cast<int>(size->height), error);
        },
        &failure));
  }
  if (name == "AXSelectedTextRange") {
    const auto* range = value.get<AXRange>();
    // Both bounds are checked before the range is narrowed to the integers AT-SPI uses.
    if (range == nullptr || range->location < 0 || range->length < 0) {
      return AXError::illegalArgument;
    }
    if (!hasText(object)) {
      return AXError::attributeUnsupported;
    }
    AtspiText* text = ATSPI_TEXT(object);
    const int start = static_cast<int>(range->location);
    // AT-SPI wants an end offset: location 4 with length 3 becomes start 4, end 7.
    const int end = static_cast<int>(range->location + range->length);
    // An empty range has nothing to select, so it moves the caret instead; this mirrors the read,
    // where a caret without selection is given as an empty range.
    if (range->length == 0) {
      return finish(bounded(
          atspi->busName(), [&](GError** error) { done = atspi_text_set_caret_offset(text, start, error); }, &failure));
    }
    int selections = 0;
    bounded(atspi->busName(), [&](GError** error) { selections = atspi_text_get_n_selections(text, error); });
    return finish(bounded(
        atspi->busName(),
        [&](GError** error) {
          // An existing first selection is changed in place, since adding one would ask for a
          // second selection; adding is for text that has none yet.
          done = selections > 0 ? atspi_text_set_selection(text, 0, start, end, error)
                                : atspi_text_add_selection(text, start, end, error);
        },
        &failure));
  }
  return AXError::attributeUnsupported;
}

// --- actions --------------------------------------------------------------

std::vector<std::string> AtspiAccessibility::ownActions(const AtspiElement& element) {
  std::vector<std::string> names;
  AtspiAccessible* object = element.object();
  if (!hasAction(object)) {
    return names;
  }
  int count = 0;
  if (!bounded(element.busName(),
               [&](GError** error) { count = atspi_action_get_n_actions(ATSPI_ACTION(object), error); })) {
    return names;
  }
  for (int i = 0; i < count; ++i) {
    gchar* name = nullptr;
    bounded(element.busName(),
            [&](GError** error) { name = atspi_action_get_action_name(ATSPI_ACTION(object), i, error); });
    // A name that could not be read is kept as "". Positions in this list are the indexes
    // performAction gives to AT-SPI, so leaving one out would make every later name run its
    // neighbour's action.
    names.push_back(takeString(name));
  }
  return names;
}

std::optional<std::vector<std::string>> AtspiAccessibility::actionNames(const UIElement& element) {
  const AtspiElement* atspi = atspiElement(element);
  if (atspi == nullptr || atspi->processIdentifier() == getpid() || !admits(atspi->busName())) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  // Several of the toolkit's names can map to the same AX action, and unreadable names are empty;
  // both are filtered so that each action is listed once.
  auto add = [&](std::string name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  };
  for (const std::string& own : ownActions(*atspi)) {
    add(axActionForAtspiAction(own));
  }
  // Stepping is offered for any numeric value even without such an action of the toolkit, because
  // performAction falls back to stepValue.
  if (hasValue(atspi->object())) {
    add("AXIncrement");
    add("AXDecrement");
  }
  // Windows can be raised through the window manager or by taking the focus, so the action is
  // listed although the toolkit may not name it.
  if (axRoleForAtspiRole(roleName(*atspi)).role == "AXWindow") {
    add("AXRaise");
  }
  return names;
}

// Moves the value by one step, with direction 1 or -1. The caller must have checked the value
// interface. All four reads have to succeed before anything is written.
AXError AtspiAccessibility::stepValue(const AtspiElement& element, int direction) {
  AtspiValue* value = ATSPI_VALUE(element.object());
  double current = 0;
  double step = 0;
  double low = 0;
  double high = 0;
  const std::string& bus = element.busName();
  if (!bounded(bus, [&](GError** error) { current = atspi_value_get_current_value(value, error); }) ||
      !bounded(bus, [&](GError** error) { step = atspi_value_get_minimum_increment(value, error); }) ||
      !bounded(bus, [&](GError** error) { low = atspi_value_get_minimum_value(value, error); }) ||
      !bounded(bus, [&](GError** error) { high = atspi_value_get_maximum_value(value, error); })) {
    return AXError::cannotComplete;
  }
  if (step <= 0) {
    // Without a usable increment a tenth of the range is taken: from 0 to 50 that is 5. If the
    // range is empty or reversed the step is 1.
    step = high > low ? (high - low) / 10 : 1;
  }
  // Limited to the range, so with a step of 5 and a maximum of 50 the value 48 goes to 50. The
  // limits are put in order because std::clamp requires the lower one first.
  const double next = std::clamp(current + direction * step, std::min(low, high), std::max(low, high));
  gboolean done = FALSE;
  if (!bounded(bus, [&](GError** error) { done = atspi_value_set_current_value(value, next, error); })) {
    return AXError::cannotComplete;
  }
  return done != FALSE ? AXError::success : AXError::failure;
}

// Asks the window manager to activate the window whose process and title both match; the title
// tells several windows of one process apart. True means that the request was sent, not that the
// window has come to the front.
bool AtspiAccessibility::activateXWindow(pid_t pid, const std::string& title) {
  if (!displayTried_) {
    displayTried_ = true;
    display_ = XOpenDisplay(nullptr);
  }
  if (display_ == nullptr || pid <= 0) {
    return false;
  }
  const Window root = DefaultRootWindow(display_);
  // Reads one property of a window. The result belongs to the caller, who frees it with XFree; it
  // is null when the window does not have the property. The count is in items and not in bytes
  // unless the items are bytes.
  auto property = [&](Window window, const char* name, Atom type, unsigned long* count) -> unsigned char* {
    Atom actual = None;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1 << 16, False, type, &actual,
                           &format, count, &after, &data) != Success) {
      return nullptr;
    }
    return data;
  };
  unsigned long count = 0;
  unsigned char* list = property(root, "_NET_CLIENT_LIST", XA_WINDOW, &count);
  if (list == nullptr) {
    return false;
  }
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Window target = None;
  for (unsigned long i = 0; i < count && target == None; ++i) {
    // Xlib hands over 32-bit items as an array of long, whatever the size of long, which is why
    // this list and the process identifier below are read through types of that width.
    const Window window = reinterpret_cast<Window*>(list)[i];
    unsigned long n = 0;
    unsigned char* pidData = property(window, "_NET_WM_PID", XA_CARDINAL, &n);
    const bool samePid = pidData != nullptr && n == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(pidData)) == pid;
    if (pidData != nullptr) {
      XFree(pidData);
    }
    // Checked before the title, so the windows of other processes cost one request and not two.
    if (!samePid) {
      continue;
    }
    unsigned char* name = property(window, "_NET_WM_NAME", utf8, &n);
    // The match is exact and uses the length reported by the server, since the property is a
    // counted string.
    if (name != nullptr && title == std::string(reinterpret_cast<char*>(name), n)) {
      target = window;
    }
    if (name != nullptr) {
      XFree(name);
    }
  }
  XFree(list);
  if (target == None) {
    return false;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  // The source indication of the request; a window manager may hold back a request that comes from
  // an ordinary application so that it cannot steal the focus.
  event.xclient.data.l[0] = 2;  // from a pager: the window manager obeys
  event.xclient.data.l[1] = CurrentTime;
  // Such requests are sent to the root window with these two masks, which is how they reach the
  // window manager.
  XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Nothing else here reads from the display afterwards, so without the flush the request could
  // stay in Xlib's buffer.
  XFlush(display_);
  return true;
}

// Tries the window manager first and falls back to asking the element to take the focus, which
// also serves sessions where no X window matches.
AXError AtspiAccessibility::raise(const AtspiElement& element) {
  gchar* title = nullptr;
  bounded(element.busName(), [&](GError** error) { title = atspi_accessible_get_name(element.object(), error); });
  if (activateXWindow(element.processIdentifier(), takeString(title))) {
    return AXError::success;
  }
  if (!hasComponent(element.object())) {
    return AXError::actionUnsupported;
  }
  gboolean done = FALSE;
  if (!bounded(element.busName(),
               [&](GError** error) { done = atspi_component_grab_focus(ATSPI_COMPONENT(element.object()), error); })) {
    return AXError::cannotComplete;
  }
  return done != FALSE ? AXError::success : AXError::failure;
}

// Looks for a way to act in a fixed order: an action of the toolkit that stands for the AX name,
// one with exactly the given name, then the built-in stepping and raising. The toolkit's own
// action is thus preferred wherever there is one.
AXError AtspiAccessibility::performAction(const UIElement& element, std::string_view action) {
  const AtspiElement* atspi = atspiElement(element);
  if (atspi == nullptr) {
    return AXError::illegalArgument;
  }
  if (atspi->processIdentifier() == getpid() || !admits(atspi->busName())) {
    return AXError::cannotComplete;
  }
  const std::vector<std::string> own = ownActions(*atspi);
  // The element's own action of that name, or the first of the names that
  // stand for it.
  int index = -1;
  // The order of the candidates sets the priority, not the order of the element's actions. Case is
  // ignored here, so "Click" matches a candidate "click"; once an index is found the inner loop no
  // longer runs.
  for (const std::string& candidate : atspiActionsForAXAction(action)) {
    for (size_t i = 0; i < own.size() && index < 0; ++i) {
      if (g_ascii_strcasecmp(own[i].c_str(), candidate.c_str()) == 0) {
        index = static_cast<int>(i);
      }
    }
  }
  for (size_t i = 0; i < own.size() && index < 0; ++i) {
    // Lets a caller use a toolkit's own name for an action that has no AX counterpart; this
    // comparison respects case.
    if (own[i] == action) {
      index = static_cast<int>(i);
    }
  }
  if (index >= 0) {
    gboolean done = FALSE;
    AXError failure = AXError::failure;
    if (!bounded(
            atspi->busName(),
            [&](GError** error) { done = atspi_action_do_action(ATSPI_ACTION(atspi->object()), index, error); },
            &failure)) {
      return failure == AXError::noValue ? AXError::cannotComplete : failure;
    }
    return done != FALSE ? AXError::success : AXError::failure;
  }
  if ((action == "AXIncrement" || action == "AXDecrement") && hasValue(atspi->object())) {
    return stepValue(*atspi, action == "AXIncrement" ? 1 : -1);
  }
  if (action == "AXRaise") {
    return raise(*atspi);
  }
  return AXError::actionUnsupported;
}

// --- observers ------------------------------------------------------------

AXError AtspiObserver::addNotification(const UIElement& element, std::string_view notification, std::string context) {
  // Adds a registration after checking, in this order, the element, the name, the module and
  // duplicates.
  const AtspiElement* atspi = atspiElement(element);
  if (atspi == nullptr) {
    return AXError::illegalArgument;
  }
  if (!isAXNotification(notification)) {
    return AXError::notificationUnsupported;
  }
  auto hub = hub_.lock();
  if (!hub || hub->owner == nullptr) {
    return AXError::invalidUIElementObserver;
  }
  for (const Registration& registration : state_->registrations) {
    // Elements are compared by identity and not by pointer, since the same object fetched twice
    // gives two elements.
    if (registration.notification == notification && sameElement(registration.element, element)) {
      return AXError::notificationAlreadyRegistered;
    }
  }
  // Done before the registration is stored, so a failure leaves none behind that would wait for
  // events that do not come.
  if (!hub->owner->listenFor(notification)) {
    return AXError::cannotComplete;
  }
  state_->registrations.push_back(Registration{element, std::string(notification), std::move(context)});
  return AXError::success;
}

AXError AtspiObserver::removeNotification(const UIElement& element, std::string_view notification) {
  // Needs neither the hub nor the application, so it also works after the module is gone. The
  // event types stay registered with libatspi.
  auto& registrations = state_->registrations;
  for (auto it = registrations.begin(); it != registrations.end(); ++it) {
    if (it->notification == notification && sameElement(it->element, element)) {
      registrations.erase(it);
      return AXError::success;
    }
  }
  return AXError::notificationNotRegistered;
}

bool AtspiAccessibility::listenFor(std::string_view notification) {
  for (std::string_view type : atspiEventsForAXNotification(notification)) {
    // A listener registered for a type hears its subtypes too: once only.
    const bool covered = std::any_of(listening_.begin(), listening_.end(), [&](const std::string& heard) {
      // "object:state-changed" covers "object:state-changed:focused", as the next character is a
      // colon, but not a longer word with the same beginning. Equal lengths are tested first, so
      // the index stays within the string.
      return type.starts_with(heard) && (type.size() == heard.size() || type[heard.size()] == ':');
    });
    if (covered) {
      continue;
    }
    GError* error = nullptr;
    // Registering is not run through bounded(), which would otherwise have set the time-out.
    atspi_set_timeout(static_cast<int>(kCallTimeout.count()), static_cast<int>(kCallTimeout.count()));
    const std::string name(type);
    if (atspi_event_listener_register(listener_, name.c_str(), &error) == FALSE) {
      log_.write("accessibility: cannot listen to " + name + ": " + (error != nullptr ? error->message : ""));
      g_clear_error(&error);
      // Types registered earlier in this loop stay in the set, so another attempt continues with
      // those still missing.
      return false;
    }
    listening_.insert(name);
  }
  return true;
}

std::variant<std::unique_ptr<AXObserver>, AXError> AtspiAccessibility::createObserver(pid_t pid,
                                                                                      AXObserverCallback callback) {
  // Signal 0 sends nothing and only tests for the process. Only ESRCH counts as absent, because a
  // process of another user exists although the call is refused.
  if (pid <= 0 || (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)) {
    return AXError::invalidUIElement;
  }
  UIElement application = applicationElement(pid);
  // The process exists but is not on the accessibility bus, or is the host itself, which
  // applicationElement turns away.
  if (!application) {
    return AXError::cannotComplete;
  }
  auto state = std::make_shared<ObserverState>();
  state->pid = pid;
  // Events carry a bus name and no process identifier, so this is what deliver() matches them by.
  state->busName = atspiElement(application)->busName();
  state->callback = std::move(callback);
  // Listed before the state is moved into the observer; both share it, and the observer's
  // destructor takes it out of the list.
  hub_->observers.push_back(state);
  return std::unique_ptr<AXObserver>(std::make_unique<AtspiObserver>(hub_, std::move(state)));
}

void AtspiAccessibility::setApplicationsChangedCallback(std::function<void()> callback) {
  // The registry's children-changed events come to the listener already.
  applicationsChanged_ = std::move(callback);
}

// Called by libatspi, possibly in the middle of a synchronous call, so it copies what is needed,
// takes its own references and asks nothing of any application.
void AtspiAccessibility::onEvent(AtspiEvent* event, void* self) {
  auto* accessibility = static_cast<AtspiAccessibility*>(self);
  QueuedEvent queued;
  queued.type = event->type != nullptr ? event->type : "";
  queued.detail1 = event->detail1;
  if (event->source != nullptr) {
    queued.source = static_cast<AtspiAccessible*>(g_object_ref(event->source));
  }
  // The event's extra data varies with its type; for changes in the children it holds the child
  // concerned, which is checked here by the type of the value.
  if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
    if (auto* child = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data))) {
      queued.child = static_cast<AtspiAccessible*>(g_object_ref(child));
    }
  }
  // The event belongs to this callback. Freeing it drops its references to source and child, so
  // ours must have been taken above.
  g_boxed_free(ATSPI_TYPE_EVENT, event);
  if (queued.source == nullptr) {
    // Without a source there is no application to match; a child may still have been referenced
    // and is released.
    release(queued);
    return;
  }
  accessibility->queue_.push_back(std::move(queued));
  if (accessibility->inCall_ > 0) {
    accessibility->deliverAfterCall_ = true;
  } else {
    accessibility->schedule();
  }
}

void AtspiAccessibility::schedule() {
  // One idle source serves the whole queue, however many events arrive before it runs.
  if (idle_ == 0 && !queue_.empty()) {
    idle_ = g_idle_add(&AtspiAccessibility::onIdle, this);
  }
}

gboolean AtspiAccessibility::onIdle(void* self) {
  auto* accessibility = static_cast<AtspiAccessibility*>(self);
  // Returning G_SOURCE_REMOVE destroys the source, so its number is forgotten first. Otherwise
  // schedule() would add no other, and events that arrive during deliver() would stay in the
  // queue.
  accessibility->idle_ = 0;
  // The main loop can be run from inside a bounded call; delivery is then left to the end of that
  // call.
  if (accessibility->inCall_ > 0) {
    accessibility->deliverAfterCall_ = true;
  } else {
    accessibility->deliver();
  }
  return G_SOURCE_REMOVE;
}

// Decides whether an event's source is the registered element or lies below it, by climbing
// through the parents. The caller has already matched the bus name, so comparing paths is enough.
bool AtspiAccessibility::registeredOn(const Registration& registration, AtspiAccessible* source) {
  const AtspiElement& element = *atspiElement(registration.element);
  // A registration on the application covers its whole tree and needs no request.
  if (element.isApplication()) {
    return true;
  }
  // The loop owns one reference to the current object and drops it on each step up; taking one
  // here leaves the event's own reference alone.
  AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(source));
  for (int depth = 0; current != nullptr && depth < kAncestorLimit; ++depth) {
    if (element.path() == pathOf(current)) {
      g_object_unref(current);
      return true;
    }
    // The root has been compared already and nothing of this application lies above it.
    if (std::strcmp(pathOf(current), kRootPath) == 0) {
      break;
    }
    AtspiAccessible* parent = nullptr;
    // A failed or refused read leaves the parent null and ends the climb with "not registered", so
    // an event can be missed when the application does not answer.
    bounded(element.busName(), [&](GError** error) { parent = atspi_accessible_get_parent(current, error); });
    g_object_unref(current);
    current = parent;
  }
  if (current != nullptr) {
    g_object_unref(current);
  }
  return false;
}

// Works in two passes: the first turns the events into deliveries and may call into applications,
// the second runs the callbacks. Callbacks can add and remove registrations or observers, which
// would invalidate the loops of the first pass.
void AtspiAccessibility::deliver() {
  struct Delivery {
    std::weak_ptr<ObserverState> observer;
    UIElement element;
    std::string notification;
    std::string context;
  };
  std::vector<Delivery> deliveries;
  bool applicationsChanged = false;
  std::deque<QueuedEvent> events;
  // The bounded calls below can bring in new events. They go to the emptied queue and a later idle
  // source, while this loop keeps a list that does not change.
  events.swap(queue_);
  for (QueuedEvent& event : events) {
    const std::string bus = busNameOf(event.source);
    if (bus == registryBus_ && event.type.starts_with("object:children-changed")) {
      // A bus name or process may be new or gone, so the lookup starts afresh. The event concerns
      // the list of applications and no element, so no observer gets it.
      processes_.clear();
      applicationsChanged = true;
      release(event);
      continue;
    }
    std::vector<std::pair<std::string, std::string_view>> about;  // (bus, notification)
    std::string_view role;
    std::string roleText;
    if (event.type.starts_with("object:state-changed:showing")) {
      // The element takes over a reference and so is given one of its own. Its process identifier
      // is not used for reading the role, hence the 0.
      AtspiElement probe(static_cast<AtspiAccessible*>(g_object_ref(event.source)), 0);
      // Asked for this type of event alone, because what an element's appearing means depends on
      // its role; other events are spared the request.
      roleText = roleName(probe);
      role = roleText;
    }
    for (std::string_view notification : axNotificationsForAtspiEvent(event.type, event.detail1, role)) {
      about.emplace_back(bus, notification);
    }
    std::string previousBus;
    // Moving between two windows of one application activates a window but not the application, so
    // nothing is added then. Going from application A to B adds an activation for B and a
    // deactivation for A.
    if (event.type.starts_with("window:activate") && bus != activeBus_) {
      previousBus = activeBus_;
      activeBus_ = bus;
      about.emplace_back(bus, "AXApplicationActivated");
      if (!previousBus.empty()) {
        about.emplace_back(previousBus, "AXApplicationDeactivated");
      }
    }
    for (const auto& [target, notification] : about) {
      for (const auto& observer : hub_->observers) {
        if (observer->busName != target) {
          continue;
        }
        const bool removal = event.type.starts_with("object:children-changed:remove") && event.child != nullptr;
        // When a child is removed the source is its parent. The callback gets the removed child,
        // while the registration is still matched against the parent, since the child may no
        // longer be in the tree.
        AtspiAccessible* subject = removal ? event.child : event.source;
        for (const Registration& registration : observer->registrations) {
          if (registration.notification != notification) {
            continue;
          }
          UIElement element;
          if (target != bus) {
            // The application that lost the activation: about its own element.
            element = registration.element;
          } else if (registeredOn(registration, event.source)) {
            // The element takes over a reference, and release() below drops the event's own, so
            // one is added.
            element = wrap(static_cast<AtspiAccessible*>(g_object_ref(subject)), observer->pid);
          }
          if (element) {
            deliveries.push_back(
                Delivery{observer, std::move(element), registration.notification, registration.context});
          }
        }
      }
    }
    release(event);
  }
  // Called once for the batch, however many applications came or went, and before the observers
  // are told of anything.
  if (applicationsChanged && applicationsChanged_) {
    applicationsChanged_();
  }
  for (Delivery& delivery : deliveries) {
    // An observer dropped by an earlier callback gets nothing more.
    if (auto observer = delivery.observer.lock();
        observer && std::find(hub_->observers.begin(), hub_->observers.end(), observer) != hub_->observers.end()) {
      const AXObserverCallback callback = observer->callback;
      if (callback) {
        callback(delivery.element, delivery.notification, delivery.context);
      }
    }
  }
}

}  // namespace

}  // namespace quillet::atspi

// Creates and starts the module. The log must not be null and must outlive the result. On success
// the caller owns the returned object; on failure the result is null, the partly started object is
// destroyed and the reason is stored if `why` is given.
extern "C" QUILLET_ATSPI_EXPORT quillet::Accessibility* quillet_new_atspi_accessibility(quillet::SystemLog* log,
                                                                                        std::string* why) {
  auto accessibility = std::make_unique<quillet::atspi::AtspiAccessibility>(*log);
  if (auto failure = accessibility->start()) {
    if (why != nullptr) {
      *why = *failure;
    }
    return nullptr;
  }
  // Ownership crosses the C interface as a plain pointer, so the caller has to delete it.
  return accessibility.release();
}
