/*
 * Keeps the element trees as nodes keyed by number and answers accessibility calls from them. An
 * element handed out carries just a process id and a node number, so attribute and action calls
 * first pass enter(), which counts the call, runs the test's hook and picks the error, and then
 * look the node up afresh. raise() matches observers at once through the shared observer list but
 * leaves their callbacks to the run loop, behind weak references in case an observer is gone by
 * then. Commands bound how long a timed-out application stays marked unresponsive.
 */
#include "Platform/sim/SimAccessibility.h"

#include <algorithm>
#include <utility>

#include "Platform/RunLoop.h"

namespace quillet::sim {

namespace {

// A handle that owns nothing of the node it names: it stays valid as an object after the node is
// erased, and the next lookup by its id then finds nothing.
class SimElement final : public AccessibilityElement {
 public:
  SimElement(pid_t pid, uint64_t id) : pid_(pid), id_(id) {}
  pid_t processIdentifier() const override { return pid_; }
  bool sameAs(const AccessibilityElement& other) const override {
    const auto* sim = dynamic_cast<const SimElement*>(&other);
    // Compares ids, not pointers, because reference() makes a new object each time. hash() uses
    // the same id, so equal elements hash alike.
    return sim != nullptr && sim->id_ == id_;
  }
  std::size_t hash() const override { return std::hash<uint64_t>{}(id_); }
  uint64_t id() const { return id_; }

 private:
  pid_t pid_;
  uint64_t id_;
};

}  // namespace

// Enters itself in the model's observer list as a raw pointer and takes itself out on destruction.
// The destructor reaches into the model, so an observer must be destroyed before the model is.
class SimAccessibility::Observer final : public AXObserver {
 public:
  Observer(SimAccessibility& model, pid_t pid, AXObserverCallback callback)
      : model_(model), pid_(pid), callback_(std::move(callback)), alive_(std::make_shared<bool>(true)) {
    model_.observers_.push_back(this);
  }
  ~Observer() override {
    *alive_ = false;
    std::erase(model_.observers_, this);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  AXError addNotification(const UIElement& element, std::string_view notification, std::string context) override {
    // The order of checks decides the error: a node that is gone gives invalidUIElement before its
    // process is compared with the observer's.
    const Node* node = model_.node(element);
    if (node == nullptr) {
      return AXError::invalidUIElement;
    }
    if (node->pid != pid_) {
      return AXError::illegalArgument;
    }
    const uint64_t id = idOf(element);
    for (const Registration& registration : registrations_) {
      // The pair of element and name is the key. A second registration with another context is
      // refused, and the first context stays.
      if (registration.id == id && registration.notification == notification) {
        return AXError::notificationAlreadyRegistered;
      }
    }
    registrations_.push_back({id, std::string(notification), std::move(context)});
    return AXError::success;
  }

  AXError removeNotification(const UIElement& element, std::string_view notification) override {
    // Works from the id without looking up the node, so a registration can still be taken back
    // after its element was removed.
    const uint64_t id = idOf(element);
    const auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
      return r.id == id && r.notification == notification;
    });
    if (found == registrations_.end()) {
      return AXError::notificationNotRegistered;
    }
    registrations_.erase(found);
    return AXError::success;
  }

  struct Registration {
    uint64_t id;
    std::string notification;
    std::string context;
  };

  SimAccessibility& model_;
  pid_t pid_;
  AXObserverCallback callback_;
  // Shared with deliveries waiting in the run loop, which hold it weakly: once the observer is
  // destroyed they can no longer lock it and skip the callback.
  std::shared_ptr<bool> alive_;
  std::vector<Registration> registrations_;
};

// self_ holds a pointer back to this model, so that posted tasks can keep a weak reference to it
// instead of a bare this that might dangle.
SimAccessibility::SimAccessibility(RunLoop& runLoop)
    : runLoop_(runLoop), self_(std::make_shared<SimAccessibility*>(this)) {}

SimAccessibility::~SimAccessibility() { *self_ = nullptr; }

// Null elements and elements of another class give 0. Ids start at 1, so 0 names no node and
// lookups with it fail cleanly; it also stands for "no parent".
uint64_t SimAccessibility::idOf(const UIElement& element) {
  const auto* sim = dynamic_cast<const SimElement*>(element.get());
  return sim != nullptr ? sim->id() : 0;
}

// An id without a node still gives an element, with process id 0; calls on it then answer
// invalidUIElement.
UIElement SimAccessibility::reference(uint64_t id) const {
  const auto found = nodes_.find(id);
  return std::make_shared<SimElement>(found != nodes_.end() ? found->second.pid : 0, id);
}

SimAccessibility::Node* SimAccessibility::node(const UIElement& element) {
  const auto found = nodes_.find(idOf(element));
  return found != nodes_.end() ? &found->second : nullptr;
}

const SimAccessibility::Node* SimAccessibility::node(const UIElement& element) const {
  const auto found = nodes_.find(idOf(element));
  return found != nodes_.end() ? &found->second : nullptr;
}

// The root's parent stays 0, which ends every walk upwards. The applications_ entry ties the
// process to this root, and enter() refuses elements whose process has no such entry.
UIElement SimAccessibility::addApplication(pid_t pid, const std::string& title, bool bridge) {
  const uint64_t id = nextId_++;
  Node& root = nodes_[id];
  root.pid = pid;
  root.attributes.emplace_back("AXRole", Attribute{AXAttributeValue("AXApplication"), false});
  root.attributes.emplace_back("AXTitle", Attribute{AXAttributeValue(title), false});
  applications_[pid] = Application{id, bridge, false};
  return reference(id);
}

UIElement SimAccessibility::addElement(const UIElement& parent, const std::string& role, const std::string& title) {
  Node* above = node(parent);
  if (above == nullptr) {
    return nullptr;
  }
  const uint64_t id = nextId_++;
  const pid_t pid = above->pid;
  // The insertion into nodes_ below may rehash the table, but pointers to elements of an
  // unordered_map survive that, so the parent's pointer stays good.
  above->children.push_back(id);
  Node& created = nodes_[id];
  created.pid = pid;
  created.parent = idOf(parent);
  created.attributes.emplace_back("AXRole", Attribute{AXAttributeValue(role), false});
  if (!title.empty()) {
    created.attributes.emplace_back("AXTitle", Attribute{AXAttributeValue(title), false});
  }
  return reference(id);
}

SimAccessibility::Attribute* SimAccessibility::findAttribute(Node& where, std::string_view name) {
  for (auto& [attribute, value] : where.attributes) {
    if (attribute == name) {
      return &value;
    }
  }
  return nullptr;
}

void SimAccessibility::setAttribute(const UIElement& element, const std::string& name, AXAttributeValue value,
                                    bool settable) {
  if (Node* target = node(element)) {
    // An existing attribute is overwritten in place, its settable flag included, so names stay
    // unique and keep their order in attributeNames().
    if (Attribute* existing = findAttribute(*target, name)) {
      *existing = Attribute{std::move(value), settable};
    } else {
      target->attributes.emplace_back(name, Attribute{std::move(value), settable});
    }
  }
}

void SimAccessibility::removeAttribute(const UIElement& element, const std::string& name) {
  if (Node* target = node(element)) {
    std::erase_if(target->attributes, [&](const auto& entry) { return entry.first == name; });
  }
}

void SimAccessibility::setParent(const UIElement& element, const UIElement& parent) {
  if (Node* target = node(element)) {
    // Kept apart from the real parent, which removeElement() needs to find the list of children
    // holding this element. A null parent stores 0, which cuts the chain here.
    target->parentOverride = idOf(parent);
  }
}

void SimAccessibility::addAction(const UIElement& element, const std::string& action, AXError result) {
  if (Node* target = node(element)) {
    target->actions.emplace_back(action, result);
  }
}

// Only collects ids; the callers erase the nodes. A parent comes before its descendants, and
// siblings come last first: node 1 with children 2 and 3 gives 1, 3, 2.
void SimAccessibility::removeTree(uint64_t id, std::vector<uint64_t>& removed) {
  const auto found = nodes_.find(id);
  if (found == nodes_.end()) {
    return;
  }
  // Walks with its own stack: a deep tree does not exhaust the real one.
  std::vector<uint64_t> pending{id};
  while (!pending.empty()) {
    const uint64_t next = pending.back();
    pending.pop_back();
    const auto at = nodes_.find(next);
    if (at == nodes_.end()) {
      continue;
    }
    pending.insert(pending.end(), at->second.children.begin(), at->second.children.end());
    removed.push_back(next);
  }
}

void SimAccessibility::removeElement(const UIElement& element) {
  Node* target = node(element);
  if (target == nullptr) {
    return;
  }
  // Unlinks by the real parent, not the override. Each id in a list of children must have a node,
  // since the "AXWindows" read looks children up with at(), which throws on a missing one.
  if (Node* above = nodes_.count(target->parent) != 0 ? &nodes_[target->parent] : nullptr) {
    std::erase(above->children, idOf(element));
  }
  std::vector<uint64_t> removed;
  removeTree(idOf(element), removed);
  for (uint64_t id : removed) {
    raise(reference(id), "AXUIElementDestroyed");
  }
  // The notifications are matched now, while the tree is still there; the
  // elements go after.
  for (uint64_t id : removed) {
    nodes_.erase(id);
  }
}

// Unlike removeElement(), raises no notification for the elements that go. Observers of the
// process stay in the list until their owner destroys them.
void SimAccessibility::removeApplication(pid_t pid) {
  const auto found = applications_.find(pid);
  if (found == applications_.end()) {
    return;
  }
  std::vector<uint64_t> removed;
  removeTree(found->second.root, removed);
  for (uint64_t id : removed) {
    nodes_.erase(id);
  }
  applications_.erase(found);
}

void SimAccessibility::setTimesOut(pid_t pid, bool timesOut) {
  const auto found = applications_.find(pid);
  if (found != applications_.end()) {
    found->second.timesOut = timesOut;
  }
}

// The callback is posted even when the process is unknown. It is looked up when the task runs, so
// one set after this call but before then is the one that runs.
void SimAccessibility::registerApplication(pid_t pid) {
  const auto found = applications_.find(pid);
  if (found != applications_.end()) {
    found->second.bridge = true;
  }
  const std::weak_ptr<SimAccessibility*> weak = self_;
  runLoop_.post([weak] {
    if (const auto self = weak.lock(); self && *self && (*self)->applicationsChanged_) {
      // Runs a copy, so a callback that replaces itself through setApplicationsChangedCallback()
      // does not destroy the function being executed.
      auto callback = (*self)->applicationsChanged_;
      callback();
    }
  });
}

void SimAccessibility::raise(const UIElement& element, const std::string& notification) {
  const Node* target = node(element);
  if (target == nullptr) {
    return;
  }
  // The element and its ancestors, nearest first, bounded against cycles.
  std::vector<uint64_t> chain{idOf(element)};
  for (const Node* at = target; at != nullptr && chain.size() < 1000;) {
    // An override from setParent() takes the place of the real parent, so it also changes which
    // ancestors' registrations match. In a cycle the ids repeat until the chain holds 1000, which
    // does not alter the search below.
    const uint64_t up = at->parentOverride.value_or(at->parent);
    const auto found = nodes_.find(up);
    if (up == 0 || found == nodes_.end()) {
      break;
    }
    chain.push_back(up);
    at = &found->second;
  }
  struct Delivery {
    std::weak_ptr<bool> alive;
    AXObserverCallback callback;
    std::string context;
  };
  // Callback and context are copied now. A registration added before the run loop gets to the task
  // misses this notification, and one removed in that time still receives it, provided its
  // observer lives.
  std::vector<Delivery> deliveries;
  for (const Observer* observer : observers_) {
    if (observer->pid_ != target->pid) {
      continue;
    }
    for (const Observer::Registration& registration : observer->registrations_) {
      if (registration.notification == notification &&
          std::find(chain.begin(), chain.end(), registration.id) != chain.end()) {
        deliveries.push_back({observer->alive_, observer->callback_, registration.context});
        // One delivery at most per observer and notification: the earliest matching registration
        // supplies the context, even if a later one sits nearer to the element.
        break;
      }
    }
  }
  // The reference is made here, while the node still exists, so it carries the right process id
  // even when removeElement() erases the node before delivery.
  runLoop_.post([deliveries = std::move(deliveries), element = reference(idOf(element)), notification] {
    for (const Delivery& delivery : deliveries) {
      if (const auto alive = delivery.alive.lock(); alive && *alive) {
        delivery.callback(element, notification, delivery.context);
      }
    }
  });
}

std::vector<std::string> SimAccessibility::performedActions(const UIElement& element) const {
  const Node* target = node(element);
  return target != nullptr ? target->performed : std::vector<std::string>{};
}

size_t SimAccessibility::callsTo(pid_t pid) const {
  const auto found = callsTo_.find(pid);
  return found != callsTo_.end() ? found->second : 0;
}

std::vector<std::string> SimAccessibility::registrationsOn(const UIElement& element) const {
  std::vector<std::string> names;
  const uint64_t id = idOf(element);
  for (const Observer* observer : observers_) {
    for (const Observer::Registration& registration : observer->registrations_) {
      if (registration.id == id) {
        names.push_back(registration.notification);
      }
    }
  }
  return names;
}

// The shared gate of the attribute and action calls. On success the node and its application are
// both present, which lets the callers dereference node() and use applications_.at() without
// checks.
AXError SimAccessibility::enter(const UIElement& element) {
  ++calls;
  if (onCall) {
    // The hook runs before the lookup, as it may remove the very element asked about. The copy
    // lets it reset onCall while running; a hook that makes such calls itself comes back through
    // here and runs again unless it does so.
    auto hook = onCall;
    hook();
  }
  const Node* target = node(element);
  if (target == nullptr) {
    return AXError::invalidUIElement;
  }
  const auto application = applications_.find(target->pid);
  if (application == applications_.end()) {
    return AXError::invalidUIElement;
  }
  // Tested before the count, so skipped calls do not show in callsTo(). Three reads of a timed-out
  // application in one command add 3 to calls but 1 to callsTo(); outside a command they add 3 to
  // both.
  if (unresponsive_.count(target->pid) != 0) {
    return AXError::noValue;
  }
  ++callsTo_[target->pid];
  if (!application->second.bridge) {
    return AXError::cannotComplete;
  }
  if (application->second.timesOut) {
    if (commandDepth_ > 0) {
      // The mark lasts until the outermost endCommand(), even if setTimesOut() turns the timeout
      // off before that.
      unresponsive_.insert(target->pid);
    }
    return AXError::noValue;
  }
  return AXError::success;
}

UIElement SimAccessibility::applicationElement(pid_t pid) {
  const auto found = applications_.find(pid);
  return found != applications_.end() ? reference(found->second.root) : nullptr;
}

std::optional<std::vector<std::string>> SimAccessibility::attributeNames(const UIElement& element) {
  if (enter(element) != AXError::success) {
    return std::nullopt;
  }
  const Node& target = *node(element);
  std::vector<std::string> names;
  for (const auto& [name, value] : target.attributes) {
    names.push_back(name);
  }
  names.emplace_back("AXChildren");
  if (target.parent != 0 || target.parentOverride) {
    names.emplace_back("AXParent");
  }
  if (applications_.at(target.pid).root == idOf(element)) {
    names.emplace_back("AXWindows");
  }
  return names;
}

AXResult SimAccessibility::attributeValue(const UIElement& element, std::string_view name) {
  if (const AXError error = enter(element); error != AXError::success) {
    return AXResult::failed(error);
  }
  Node& target = *node(element);
  // Computed names are answered before the stored attributes, so a value a test stores under one
  // of them is not what a read returns.
  if (name == "AXChildren" || name == "AXWindows") {
    if (name == "AXWindows" && applications_.at(target.pid).root != idOf(element)) {
      return AXResult::failed(AXError::attributeUnsupported);
    }
    AXAttributeValue::List children;
    for (uint64_t child : target.children) {
      if (name == "AXWindows") {
        Attribute* role = findAttribute(nodes_.at(child), "AXRole");
        const std::string* text = role != nullptr ? role->value.get<std::string>() : nullptr;
        // A child whose "AXRole" is missing or gives no string is left out rather than treated as
        // a window.
        if (text == nullptr || *text != "AXWindow") {
          continue;
        }
      }
      children.emplace_back(reference(child));
    }
    return AXResult{AXAttributeValue(std::move(children))};
  }
  if (name == "AXParent") {
    const uint64_t up = target.parentOverride.value_or(target.parent);
    if (up == 0) {
      return AXResult::failed(AXError::noValue);
    }
    // An override may name an element removed since; the reference then fails with
    // invalidUIElement when it is used.
    return AXResult{AXAttributeValue(reference(up))};
  }
  if (Attribute* attribute = findAttribute(target, name)) {
    return AXResult{attribute->value};
  }
  return AXResult::failed(AXError::attributeUnsupported);
}

bool SimAccessibility::isAttributeSettable(const UIElement& element, std::string_view name) {
  if (enter(element) != AXError::success) {
    return false;
  }
  // Looks at stored attributes only, so a computed one such as "AXParent" is not settable unless
  // the test stored that name too.
  Attribute* attribute = findAttribute(*node(element), name);
  return attribute != nullptr && attribute->settable;
}

AXError SimAccessibility::setAttributeValue(const UIElement& element, std::string_view name,
                                            const AXAttributeValue& value) {
  if (const AXError error = enter(element); error != AXError::success) {
    return error;
  }
  Attribute* attribute = findAttribute(*node(element), name);
  if (attribute == nullptr) {
    return AXError::attributeUnsupported;
  }
  if (!attribute->settable) {
    return AXError::illegalArgument;
  }
  // Replaces the value alone and keeps the flag, so the attribute can be set again. No
  // notification is raised; a test that wants one calls raise().
  attribute->value = value;
  return AXError::success;
}

std::optional<std::vector<std::string>> SimAccessibility::actionNames(const UIElement& element) {
  if (enter(element) != AXError::success) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& [name, result] : node(element)->actions) {
    names.push_back(name);
  }
  return names;
}

AXError SimAccessibility::performAction(const UIElement& element, std::string_view action) {
  if (const AXError error = enter(element); error != AXError::success) {
    return error;
  }
  Node& target = *node(element);
  for (const auto& [name, result] : target.actions) {
    if (name == action) {
      // The result is the one the test gave addAction(), and a failing action is not recorded as
      // performed. If a name was added twice, the first entry answers.
      if (result == AXError::success) {
        target.performed.emplace_back(action);
      }
      return result;
    }
  }
  return AXError::actionUnsupported;
}

std::variant<std::unique_ptr<AXObserver>, AXError> SimAccessibility::createObserver(pid_t pid,
                                                                                    AXObserverCallback callback) {
  ++calls;
  const auto found = applications_.find(pid);
  if (found == applications_.end()) {
    return AXError::invalidUIElement;
  }
  // The bridge is checked at creation, so an application without one gets observers only after
  // registerApplication().
  if (!found->second.bridge) {
    return AXError::cannotComplete;
  }
  return std::unique_ptr<AXObserver>(std::make_unique<Observer>(*this, pid, std::move(callback)));
}

void SimAccessibility::setApplicationsChangedCallback(std::function<void()> callback) {
  applicationsChanged_ = std::move(callback);
}

void SimAccessibility::beginCommand() {
  // Commands nest: begin, begin, end, end counts one command, and the unresponsive marks are
  // cleared at the second end.
  if (commandDepth_++ == 0) {
    ++commands;
  }
}

void SimAccessibility::endCommand() {
  // An end without a begin leaves the depth at 0 instead of making it negative, which would throw
  // off the next command.
  if (commandDepth_ > 0 && --commandDepth_ == 0) {
    unresponsive_.clear();
  }
}

}  // namespace quillet::sim
