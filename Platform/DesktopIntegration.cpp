/*
 * Supplies one shared integration whose calls return at once without effect, so callers can use it
 * like a real one.
 */
#include "Platform/DesktopIntegration.h"

namespace quillet {

namespace {

class UnavailableDesktopIntegration final : public DesktopIntegration {
 public:
  void integrate() override {}
  void holdClipboardText(const std::string&) override {}
};

}  // namespace

DesktopIntegration& unavailableDesktopIntegration() {
  static UnavailableDesktopIntegration integration;
  return integration;
}

}  // namespace quillet
