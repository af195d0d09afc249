/*
 * Supplies one shared notification service that sends nothing.
 */
#include "Platform/Growl.h"

namespace quillet {

namespace {

class UnavailableGrowl final : public GrowlService {
 public:
  void registerApplication(const GrowlRegistration&) override {}
  // The click callback is dropped uncalled, so nothing may depend on it running.
  void notify(const GrowlNotification&, std::function<void()>) override {}
};

}  // namespace

GrowlService& unavailableGrowl() {
  static UnavailableGrowl growl;
  return growl;
}

}  // namespace quillet
