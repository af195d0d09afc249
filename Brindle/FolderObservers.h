// The watched folders ("fseventfolderlist") and their handler "dofsevent",
// which gets one list of the folders that changed in a batch (each folder
// once, in the order of its first change, ending in "/"). A new list
// replaces the watch; an empty list ends it, and no batch of the old watch
// reaches the script after that, not even one already waiting at the gate.
// The handler does not pass the event filter.
#pragma once

#include <cstdint>
#include <memory>

#include "Library/ScriptValue.h"

namespace quillet {

class FolderEventStream;
class FolderEvents;
class HandlerCaller;
class SystemLog;

class FolderObservers {
 public:
  FolderObservers(FolderEvents& events, SystemLog& log, HandlerCaller& handlers);
  ~FolderObservers();
  FolderObservers(const FolderObservers&) = delete;
  FolderObservers& operator=(const FolderObservers&) = delete;

  /// The ResultRecord key "fseventfolderlist": a list of folder paths
  /// replaces the watched folders; an empty list stops watching. Another
  /// kind of value changes nothing, with a log line; items that are not
  /// text are left out.
  void setupFSEvent(const ScriptValue& value);
  bool isWatching() const { return static_cast<bool>(stream_); }

 private:
  FolderEvents& events_;
  SystemLog& log_;
  HandlerCaller& handlers_;
  std::unique_ptr<FolderEventStream> stream_;
  /// Counts the watches made, so a batch of an ended one is dropped.
  uint64_t generation_ = 0;
};

}  // namespace quillet
