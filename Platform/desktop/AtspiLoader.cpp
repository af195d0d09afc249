/*
 * Forwards accessibility calls to an implementation that comes from a separately loaded module.
 * Two accessors decide what a call costs: applicationElement and createObserver go through
 * loaded(), which may load the module, while the rest use current() and answer with a fallback
 * when nothing is loaded. The outcome of the first load attempt, good or bad, holds for the life
 * of the object.
 */
#include "Platform/desktop/AtspiLoader.h"

#include <utility>

#include "Platform/Modules.h"

namespace quillet::desktop {

// Only stores its arguments. The log is kept by reference and later handed to the implementation,
// so it must outlive this object.
LazyAccessibility::LazyAccessibility(SystemLog& log, std::string module) : log_(log), module_(std::move(module)) {}

LazyAccessibility::~LazyAccessibility() = default;

Accessibility* LazyAccessibility::loaded() {
  if (implementation_ || tried_) {
    return implementation_.get();
  }
  // Set before the attempt, so each early return below leaves a failure that later calls see as
  // tried without an implementation, and the log line is not repeated.
  tried_ = true;
  const Module* module = loadModule(module_, {atspi::kNewAtspiAccessibilityEntry});
  if (module == nullptr) {
    return nullptr;  // the module loader has said so, once
  }
  std::string why;
  auto start = reinterpret_cast<atspi::NewAtspiAccessibility>(module->symbol(atspi::kNewAtspiAccessibilityEntry));
  // The entry point returns an object the caller owns; implementation_ takes it over here. On
  // null, `why` holds the reason logged below.
  implementation_.reset(start(&log_, &why));
  if (!implementation_) {
    log_.write("accessibility: " + why + "; other applications' elements cannot be read");
    return nullptr;
  }
  // A callback set before loading has reached no implementation yet; without this step it would be
  // lost.
  if (applicationsChanged_) {
    implementation_->setApplicationsChangedCallback(applicationsChanged_);
  }
  return implementation_.get();
}

UIElement LazyAccessibility::applicationElement(pid_t pid) {
  Accessibility* accessibility = loaded();
  return accessibility != nullptr ? accessibility->applicationElement(pid) : nullptr;
}

std::optional<std::vector<std::string>> LazyAccessibility::attributeNames(const UIElement& element) {
  Accessibility* accessibility = current();
  return accessibility != nullptr ? accessibility->attributeNames(element) : std::nullopt;
}

// Without an implementation the answer is noValue, not cannotComplete as in createObserver.
AXResult LazyAccessibility::attributeValue(const UIElement& element, std::string_view name) {
  Accessibility* accessibility = current();
  return accessibility != nullptr ? accessibility->attributeValue(element, name) : AXResult::failed(AXError::noValue);
}

bool LazyAccessibility::isAttributeSettable(const UIElement& element, std::string_view name) {
  Accessibility* accessibility = current();
  return accessibility != nullptr && accessibility->isAttributeSettable(element, name);
}

AXError LazyAccessibility::setAttributeValue(const UIElement& element, std::string_view name,
                                             const AXAttributeValue& value) {
  Accessibility* accessibility = current();
  return accessibility != nullptr ? accessibility->setAttributeValue(element, name, value) : AXError::noValue;
}

std::optional<std::vector<std::string>> LazyAccessibility::actionNames(const UIElement& element) {
  Accessibility* accessibility = current();
  return accessibility != nullptr ? accessibility->actionNames(element) : std::nullopt;
}

AXError LazyAccessibility::performAction(const UIElement& element, std::string_view action) {
  Accessibility* accessibility = current();
  return accessibility != nullptr ? accessibility->performAction(element, action) : AXError::noValue;
}

std::variant<std::unique_ptr<AXObserver>, AXError> LazyAccessibility::createObserver(pid_t pid,
                                                                                     AXObserverCallback callback) {
  Accessibility* accessibility = loaded();
  if (accessibility == nullptr) {
    return AXError::cannotComplete;
  }
  return accessibility->createObserver(pid, std::move(callback));
}

void LazyAccessibility::setApplicationsChangedCallback(std::function<void()> callback) {
  // Copied first, since the parameter may be moved from below; the copy is what loaded() passes on
  // later.
  applicationsChanged_ = callback;
  if (Accessibility* accessibility = current()) {
    accessibility->setApplicationsChangedCallback(std::move(callback));
  }
}

// Loads nothing, so a command that asks for no application or observer leaves the module unloaded.
void LazyAccessibility::beginCommand() {
  if (Accessibility* accessibility = current()) {
    accessibility->beginCommand();
  }
}

void LazyAccessibility::endCommand() {
  if (Accessibility* accessibility = current()) {
    accessibility->endCommand();
  }
}

}  // namespace quillet::desktop
