// Accessibility for tests: applications and their element trees live in
// memory, built by the test. Notifications the test raises reach the
// matching observers from the run loop, as a desktop's would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Accessibility.h"

namespace quillet {
class RunLoop;
}

namespace quillet::sim {

/// The tree of every application is made of nodes the test adds. Computed
/// attributes: "AXChildren" (the node's children, in the order added),
/// "AXParent" (the node it was added under, or the one setParent gave) and,
/// on an application, "AXWindows" (its children whose "AXRole" is
/// "AXWindow"). Every other attribute is what the test set. Each read hands
/// out fresh references, so the host has to compare elements with
/// sameElement rather than by pointer.
///
/// Failures as a desktop gives them: a removed element, or one of an
/// application that quit, answers invalidUIElement; an application without
/// an accessibility bridge answers cannotComplete to everything; an
/// application that "times out" answers noValue, and within one command
/// (beginCommand to endCommand) only its first call is counted as reaching
/// it: after that it is treated as unresponsive.
class SimAccessibility final : public Accessibility {
 public:
  explicit SimAccessibility(RunLoop& runLoop);
  ~SimAccessibility() override;
  SimAccessibility(const SimAccessibility&) = delete;
  SimAccessibility& operator=(const SimAccessibility&) = delete;

  // --- Building the model

  /// An application of process `pid` with its element ("AXRole"
  /// "AXApplication", "AXTitle" `title`). `bridge` false: it has no
  /// accessibility bridge.
  UIElement addApplication(pid_t pid, const std::string& title, bool bridge = true);
  /// A new element under `parent`, last among its children, with "AXRole"
  /// `role` and, when not empty, "AXTitle" `title`.
  UIElement addElement(const UIElement& parent, const std::string& role, const std::string& title = {});
  /// Sets attribute `name` to `value`; `settable` says whether the host may
  /// change it.
  void setAttribute(const UIElement& element, const std::string& name, AXAttributeValue value, bool settable = false);
  void removeAttribute(const UIElement& element, const std::string& name);
  /// Replaces the "AXParent" the element answers (a broken application's
  /// parent chain, a cycle even); its place among the children stays.
  void setParent(const UIElement& element, const UIElement& parent);
  /// An action the element offers, after those it has.
  void addAction(const UIElement& element, const std::string& action, AXError result = AXError::success);
  /// Removes the element and everything under it: references to them then
  /// fail with invalidUIElement. Raises "AXUIElementDestroyed" on each.
  void removeElement(const UIElement& element);
  /// The application quits: all its elements become invalid.
  void removeApplication(pid_t pid);
  /// Whether calls to the application of `pid` time out.
  void setTimesOut(pid_t pid, bool timesOut);
  /// The application gains its accessibility bridge late (its registration
  /// comes after its launch): the applications-changed callback runs from
  /// the run loop.
  void registerApplication(pid_t pid);

  /// Raises `notification` about `element`: from the run loop, each
  /// observer of the element's application that registered it on the
  /// element or one of its ancestors gets it, with that registration's
  /// context.
  void raise(const UIElement& element, const std::string& notification);

  // --- What the host did

  /// Actions performed on the element, in order.
  std::vector<std::string> performedActions(const UIElement& element) const;
  /// Calls that reached an application (the timed-out ones included), by pid.
  size_t callsTo(pid_t pid) const;
  /// Calls of any kind.
  size_t calls = 0;
  /// Commands begun (outermost pairs only).
  size_t commands = 0;
  /// Observers alive now.
  size_t liveObservers() const { return observers_.size(); }
  /// The notification names registered on the element, over every observer.
  std::vector<std::string> registrationsOn(const UIElement& element) const;
  /// Runs on every call, before it is answered: a test makes something happen
  /// in the middle of a walk.
  std::function<void()> onCall;

  // --- Accessibility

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

  class Observer;

 private:
  struct Attribute {
    AXAttributeValue value;
    bool settable = false;
  };
  struct Node {
    pid_t pid = 0;
    uint64_t parent = 0;
    std::optional<uint64_t> parentOverride;
    std::vector<uint64_t> children;
    std::vector<std::pair<std::string, Attribute>> attributes;
    std::vector<std::pair<std::string, AXError>> actions;
    std::vector<std::string> performed;
  };
  struct Application {
    uint64_t root = 0;
    bool bridge = true;
    bool timesOut = false;
  };

  UIElement reference(uint64_t id) const;
  static uint64_t idOf(const UIElement& element);
  Node* node(const UIElement& element);
  const Node* node(const UIElement& element) const;
  /// Counts the call and answers the error it fails with, or success.
  AXError enter(const UIElement& element);
  Attribute* findAttribute(Node& node, std::string_view name);
  void removeTree(uint64_t id, std::vector<uint64_t>& removed);

  friend class Observer;
  RunLoop& runLoop_;
  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, Node> nodes_;
  std::map<pid_t, Application> applications_;
  std::map<pid_t, size_t> callsTo_;
  std::set<pid_t> unresponsive_;
  int commandDepth_ = 0;
  std::vector<Observer*> observers_;
  std::function<void()> applicationsChanged_;
  std::shared_ptr<SimAccessibility*> self_;
};

}  // namespace quillet::sim
