// Changes inside folder trees, delivered in batches: every change to an entry
// of a watched folder, or of any folder below it, names that folder once per
// batch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

/// A running watch; destroying it stops it, and no batch arrives after.
class FolderEventStream {
 public:
  virtual ~FolderEventStream() = default;
};

class FolderEvents {
 public:
  /// The folders that changed, each once, in the order of their first
  /// change. Each path is the watched folder as given, or a folder below it
  /// (the given path joined with the names on the way), and ends in "/".
  /// Main thread.
  using BatchHandler = std::function<void(std::vector<std::string> folders)>;

  virtual ~FolderEvents() = default;

  /// Watches each folder of `folders` and every folder below it from now
  /// on. A path that is not absolute, not a folder or cannot be read is left
  /// out with a log line; the others are watched.
  virtual std::unique_ptr<FolderEventStream> watchFolders(const std::vector<std::string>& folders,
                                                          BatchHandler handler) = 0;
};

/// No folder events: every watch stays silent.
FolderEvents& unavailableFolderEvents();

}  // namespace quillet
