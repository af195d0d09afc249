// The network configuration and the folder events as a test drives them: the
// test sets key values and tells of a change, or hands the watching host a
// batch of folders.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/FolderEvents.h"
#include "Platform/NetworkConfiguration.h"

namespace quillet::sim {

class SimNetworkConfiguration final : public NetworkConfiguration {
 public:
  std::optional<ScriptValue> copyValue(std::string_view key) override;
  void setChangeHandler(ChangeHandler handler) override { handler_ = std::move(handler); }

  /// Sets or removes (none) the value of `key`, then tells the handler, as
  /// the system does after a change.
  void change(const std::string& key, std::optional<ScriptValue> value);
  /// Tells the handler without changing anything.
  void notifyChange();
  bool isWatched() const { return static_cast<bool>(handler_); }

  std::map<std::string, ScriptValue, std::less<>> values;
  /// The keys read, in order.
  std::vector<std::string> reads;

 private:
  ChangeHandler handler_;
};

class SimFolderEvents final : public FolderEvents {
 public:
  struct Watch {
    std::vector<std::string> folders;
    BatchHandler handler;
    bool live = true;
  };

  std::unique_ptr<FolderEventStream> watchFolders(const std::vector<std::string>& folders,
                                                  BatchHandler handler) override;

  /// Hands `folders` to the handler of the newest watch that still runs;
  /// false when none runs.
  bool deliver(std::vector<std::string> folders);
  /// The newest watch that still runs; none when every watch stopped.
  std::shared_ptr<Watch> liveWatch() const;

  /// Every watch made, the stopped ones included, oldest first.
  std::vector<std::shared_ptr<Watch>> watches;
};

}  // namespace quillet::sim
