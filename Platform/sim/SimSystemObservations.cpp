/*
 * Lets a caller decide when the network configuration or a folder changes. Network values sit in a
 * map that copyValue reads and change edits before it calls the handler. A folder watch is a
 * record shared between the list of watches and the stream handed out, and deliver uses the newest
 * one still live.
 */
#include "Platform/sim/SimSystemObservations.h"

#include <algorithm>
#include <utility>

namespace quillet::sim {

std::optional<ScriptValue> SimNetworkConfiguration::copyValue(std::string_view key) {
  // Noted before the lookup, so reads of keys without a value are listed too.
  reads.emplace_back(key);
  const auto found = values.find(key);
  if (found == values.end()) {
    return std::nullopt;
  }
  return found->second;
}

void SimNetworkConfiguration::change(const std::string& key, std::optional<ScriptValue> value) {
  if (value) {
    values.insert_or_assign(key, std::move(*value));
  } else {
    values.erase(key);
  }
  notifyChange();
}

void SimNetworkConfiguration::notifyChange() {
  if (handler_) {
    // A copy: the handler may replace itself.
    const ChangeHandler handler = handler_;
    handler();
  }
}

namespace {

// Destroying the stream stops its watch; the record stays in watches with live false. A copy would
// stop the watch when the first of the two went, so copying is barred.
class SimStream final : public FolderEventStream {
 public:
  explicit SimStream(std::shared_ptr<SimFolderEvents::Watch> watch) : watch_(std::move(watch)) {}
  ~SimStream() override { watch_->live = false; }
  SimStream(const SimStream&) = delete;
  SimStream& operator=(const SimStream&) = delete;

 private:
  std::shared_ptr<SimFolderEvents::Watch> watch_;
};

}  // namespace

std::unique_ptr<FolderEventStream> SimFolderEvents::watchFolders(const std::vector<std::string>& folders,
                                                                 BatchHandler handler) {
  auto watch = std::make_shared<Watch>(Watch{folders, std::move(handler), true});
  watches.push_back(watch);
  return std::make_unique<SimStream>(watch);
}

std::shared_ptr<SimFolderEvents::Watch> SimFolderEvents::liveWatch() const {
  // New watches are appended, so the search runs from the back.
  const auto found =
      std::find_if(watches.rbegin(), watches.rend(), [](const std::shared_ptr<Watch>& watch) { return watch->live; });
  return found == watches.rend() ? nullptr : *found;
}

bool SimFolderEvents::deliver(std::vector<std::string> folders) {
  const std::shared_ptr<Watch> watch = liveWatch();
  if (!watch) {
    return false;
  }
  watch->handler(std::move(folders));
  return true;
}

}  // namespace quillet::sim
