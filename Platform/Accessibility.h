// Accessibility elements of other applications: their attributes, actions
// and notifications, in the vocabulary of "AX…" names the scripts use
// ("AXRole", "AXTitle", "AXPress", "AXValueChanged", …). A backend maps that
// vocabulary onto the desktop's accessibility service; every call is
// bounded in time, and one that times out reads as "no value".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillet {

/// Result numbers of accessibility calls, with the values scripts see.
enum class AXError : int {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  invalidUIElementObserver = -25203,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  notificationAlreadyRegistered = -25209,
  notificationNotRegistered = -25210,
  apiDisabled = -25211,
  noValue = -25212,
};

/// One element of some application's accessibility tree. Elements are
/// shared: a reference stays valid (and compares equal to a fresh
/// reference to the same object) after the object is gone; calls on it
/// then fail with `invalidUIElement`.
class AccessibilityElement {
 public:
  virtual ~AccessibilityElement() = default;
  /// The process the element belongs to; 0 when unknown.
  virtual pid_t processIdentifier() const = 0;
  /// Whether both references name the same object of the same application.
  virtual bool sameAs(const AccessibilityElement& other) const = 0;
  /// A hash consistent with sameAs, for keeping elements in tables.
  virtual std::size_t hash() const = 0;
};

using UIElement = std::shared_ptr<const AccessibilityElement>;

inline bool sameElement(const UIElement& a, const UIElement& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return a == b || a->sameAs(*b);
}

/// The type numbers of structure values.
enum class AXValueType : int { point = 1, size = 2, rect = 3, range = 4, error = 5 };

struct AXPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AXPoint&) const = default;
};
struct AXSize {
  double width = 0;
  double height = 0;
  bool operator==(const AXSize&) const = default;
};
struct AXRect {
  AXPoint origin;
  AXSize size;
  bool operator==(const AXRect&) const = default;
};
struct AXRange {
  long location = 0;
  long length = 0;
  bool operator==(const AXRange&) const = default;
};
/// A structure value holding an error number.
struct AXErrorValue {
  AXError error = AXError::failure;
  bool operator==(const AXErrorValue&) const = default;
};

/// The value of an attribute: text, a number, a boolean, one of the
/// structure kinds, an element, or a list of values. Screen coordinates
/// are in pixels with the origin at the top left of the first screen.
class AXAttributeValue {
 public:
  using List = std::vector<AXAttributeValue>;
  using Storage =
      std::variant<std::string, double, bool, AXPoint, AXSize, AXRect, AXRange, AXErrorValue, UIElement, List>;

  AXAttributeValue() : storage_(std::string()) {}
  // Any kind the storage holds converts implicitly, as script values do.
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, AXAttributeValue> && std::is_constructible_v<Storage, T&&>)
      AXAttributeValue(T&& value)  // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload)
      : storage_(std::forward<T>(value)) {}
  AXAttributeValue(const char* text) : storage_(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  const Storage& storage() const { return storage_; }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  /// The type number of a structure value; none for the other kinds.
  std::optional<AXValueType> structureType() const {
    if (is<AXPoint>()) return AXValueType::point;
    if (is<AXSize>()) return AXValueType::size;
    if (is<AXRect>()) return AXValueType::rect;
    if (is<AXRange>()) return AXValueType::range;
    if (is<AXErrorValue>()) return AXValueType::error;
    return std::nullopt;
  }

 private:
  Storage storage_;
};

/// A value or the error number of a call that gave none.
struct AXResult {
  std::optional<AXAttributeValue> value;
  AXError error = AXError::success;
  explicit operator bool() const { return value.has_value(); }
  static AXResult failed(AXError error) { return AXResult{std::nullopt, error}; }
};

/// Notifications for one application. Dropping the observer ends all its
/// notifications.
class AXObserver {
 public:
  virtual ~AXObserver() = default;
  /// Delivers `notification` ("AXValueChanged", …) about `element` and its
  /// descendants to the observer's callback with `context`. Registering
  /// the same notification on the same element again answers
  /// `notificationAlreadyRegistered` and keeps the first context.
  virtual AXError addNotification(const UIElement& element, std::string_view notification, std::string context) = 0;
  virtual AXError removeNotification(const UIElement& element, std::string_view notification) = 0;
};

/// The observer's callback: the element the notification is about, the
/// notification's name and the context it was registered with. It runs on
/// the main loop, never from inside another accessibility call.
using AXObserverCallback =
    std::function<void(const UIElement& element, const std::string& notification, const std::string& context)>;

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  /// The element standing for the application of process `pid`; null for
  /// the host's own process and for processes that are not running.
  virtual UIElement applicationElement(pid_t pid) = 0;
  /// The names of the attributes `element` offers; none when they cannot
  /// be read.
  virtual std::optional<std::vector<std::string>> attributeNames(const UIElement& element) = 0;
  /// The value of attribute `name` ("AXChildren" and "AXParent" give the
  /// tree); fails with `noValue` when the element has no such value.
  virtual AXResult attributeValue(const UIElement& element, std::string_view name) = 0;
  /// Whether attribute `name` can be set.
  virtual bool isAttributeSettable(const UIElement& element, std::string_view name) = 0;
  virtual AXError setAttributeValue(const UIElement& element, std::string_view name, const AXAttributeValue& value) = 0;
  /// The names of the element's actions, in the order the application lists
  /// them; none when they cannot be read.
  virtual std::optional<std::vector<std::string>> actionNames(const UIElement& element) = 0;
  virtual AXError performAction(const UIElement& element, std::string_view action) = 0;

  /// An observer of the application of `pid`, or the error number when the
  /// application has no accessibility bridge (`cannotComplete`) or is not
  /// running.
  virtual std::variant<std::unique_ptr<AXObserver>, AXError> createObserver(pid_t pid, AXObserverCallback callback) = 0;

  /// Called on the main loop when an application registers with the
  /// accessibility service (it can come after the application's launch).
  virtual void setApplicationsChangedCallback(std::function<void()> callback) = 0;

  /// Starts a command: calls until endCommand share one time budget, and an
  /// application that timed out once is treated as unresponsive (no more
  /// calls to it, "no value") until then. Nested pairs count as one.
  virtual void beginCommand() {}
  virtual void endCommand() {}
};

/// Brackets one command's accessibility calls.
class AXCommandScope {
 public:
  explicit AXCommandScope(Accessibility& accessibility) : accessibility_(accessibility) {
    accessibility_.beginCommand();
  }
  ~AXCommandScope() { accessibility_.endCommand(); }
  AXCommandScope(const AXCommandScope&) = delete;
  AXCommandScope& operator=(const AXCommandScope&) = delete;

 private:
  Accessibility& accessibility_;
};

/// For backends without an accessibility service: no application has an
/// element, and observers cannot be created (`apiDisabled`).
Accessibility& unavailableAccessibility();

}  // namespace quillet
