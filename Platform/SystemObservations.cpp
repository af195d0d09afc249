// The stand-ins of the network configuration and the folder events for a
// backend that has neither.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/FolderEvents.h"
#include "Platform/NetworkConfiguration.h"

namespace quillet {

namespace {

// Every key reads as having no value, and the change handler is discarded, so it never runs.
class UnavailableNetworkConfiguration final : public NetworkConfiguration {
 public:
  std::optional<ScriptValue> copyValue(std::string_view) override { return std::nullopt; }
  void setChangeHandler(ChangeHandler) override {}
};

class SilentStream final : public FolderEventStream {};

// A watch succeeds with a stream that reports nothing: the caller gets a non-null object to own,
// while the batch handler is dropped uncalled.
class UnavailableFolderEvents final : public FolderEvents {
 public:
  std::unique_ptr<FolderEventStream> watchFolders(const std::vector<std::string>&, BatchHandler) override {
    return std::make_unique<SilentStream>();
  }
};

}  // namespace

// One shared instance, built on the first call; callers must not delete it.
NetworkConfiguration& unavailableNetworkConfiguration() {
  static UnavailableNetworkConfiguration configuration;
  return configuration;
}

FolderEvents& unavailableFolderEvents() {
  static UnavailableFolderEvents events;
  return events;
}

}  // namespace quillet
