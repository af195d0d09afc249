// Other applications' accessibility on the desktop: the AT-SPI module
// (Platform/atspi/AtspiPart.h) is loaded with the first call that needs an
// application, so a host whose scripts never ask maps no libatspi and never
// turns the session's accessibility flag on.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Accessibility.h"
#include "Platform/SystemLog.h"
#include "Platform/atspi/AtspiPart.h"

namespace quillet::desktop {

class LazyAccessibility final : public Accessibility {
 public:
  /// `module` is the module's name (the real one unless a test asks for
  /// another).
  explicit LazyAccessibility(SystemLog& log, std::string module = atspi::kAtspiModule);
  ~LazyAccessibility() override;
  LazyAccessibility(const LazyAccessibility&) = delete;
  LazyAccessibility& operator=(const LazyAccessibility&) = delete;

  /// The implementation, loaded and started on the first call; null when
  /// the module is absent (the module log has its one line) or the
  /// accessibility bus cannot be reached (one line in the system log).
  /// Later calls answer null without trying again.
  Accessibility* loaded();
  /// Whether loading was tried and failed.
  bool failed() const { return tried_ && !implementation_; }

  // Without the implementation: no application has an element, no element
  // has a value, and observers cannot be created (`cannotComplete`).
  UIElement applicationElement(pid_t pid) override;
  std::optional<std::vector<std::string>> attributeNames(const UIElement& element) override;
  AXResult attributeValue(const UIElement& element, std::string_view name) override;
  bool isAttributeSettable(const UIElement& element, std::string_view name) override;
  AXError setAttributeValue(const UIElement& element, std::string_view name, const AXAttributeValue& value) override;
  std::optional<std::vector<std::string>> actionNames(const UIElement& element) override;
  AXError performAction(const UIElement& element, std::string_view action) override;
  std::variant<std::unique_ptr<AXObserver>, AXError> createObserver(pid_t pid, AXObserverCallback callback) override;
  /// Kept until the implementation is loaded (setting it loads nothing).
  void setApplicationsChangedCallback(std::function<void()> callback) override;
  void beginCommand() override;
  void endCommand() override;

 private:
  /// The implementation when it is loaded already; never loads it.
  Accessibility* current() const { return implementation_.get(); }

  SystemLog& log_;
  std::string module_;
  std::unique_ptr<Accessibility> implementation_;
  bool tried_ = false;
  std::function<void()> applicationsChanged_;
};

}  // namespace quillet::desktop
