/*
 * Answers accessibility calls without any service behind them: lookups come back empty, and calls
 * that report an error give apiDisabled.
 */
#include "Platform/Accessibility.h"

namespace quillet {

namespace {

class UnavailableAccessibility final : public Accessibility {
 public:
  UIElement applicationElement(pid_t) override { return nullptr; }
  std::optional<std::vector<std::string>> attributeNames(const UIElement&) override { return std::nullopt; }
  AXResult attributeValue(const UIElement&, std::string_view) override {
    return AXResult::failed(AXError::apiDisabled);
  }
  bool isAttributeSettable(const UIElement&, std::string_view) override { return false; }
  AXError setAttributeValue(const UIElement&, std::string_view, const AXAttributeValue&) override {
    return AXError::apiDisabled;
  }
  std::optional<std::vector<std::string>> actionNames(const UIElement&) override { return std::nullopt; }
  AXError performAction(const UIElement&, std::string_view) override { return AXError::apiDisabled; }
  // The error alternative of the variant is returned, so the callback is dropped and never runs.
  std::variant<std::unique_ptr<AXObserver>, AXError> createObserver(pid_t, AXObserverCallback) override {
    return AXError::apiDisabled;
  }
  void setApplicationsChangedCallback(std::function<void()>) override {}
};

}  // namespace

Accessibility& unavailableAccessibility() {
  // Built on the first call and shared by all callers until the program ends; it holds no state,
  // so sharing it carries nothing from one caller to another.
  static UnavailableAccessibility accessibility;
  return accessibility;
}

}  // namespace quillet
