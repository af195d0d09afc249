/*
 * Supplies one shared command service that discards its handler, so no command is ever answered
 * through it.
 */
#include "Platform/CommandService.h"

namespace quillet {

namespace {

class UnavailableCommandService final : public CommandService {
 public:
  void serve(Handler) override {}
};

}  // namespace

CommandService& unavailableCommandService() {
  static UnavailableCommandService service;
  return service;
}

}  // namespace quillet
