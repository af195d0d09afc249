// FolderEvents over inotify on the GLib main loop: one inotify descriptor per
// stream, a watch on every folder of each tree (added as folders appear,
// dropped as they go), and the changed folders gathered for a batch
// interval after the first change of a batch.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FolderEvents.h"

namespace quillet {

class RunLoop;
class SystemLog;

class InotifyFolderEvents final : public FolderEvents {
 public:
  /// At most this many folders are watched per stream; a larger tree is
  /// watched in part, with a log line.
  static constexpr std::size_t kDefaultFolderLimit = 100000;

  /// `batchSeconds`: how long changes are gathered after the first change
  /// of a batch before the batch goes out.
  InotifyFolderEvents(RunLoop& runLoop, SystemLog& log, double batchSeconds = 1.0,
                      std::size_t folderLimit = kDefaultFolderLimit)
      : runLoop_(runLoop), log_(log), batchSeconds_(batchSeconds), folderLimit_(folderLimit) {}

  std::unique_ptr<FolderEventStream> watchFolders(const std::vector<std::string>& folders,
                                                  BatchHandler handler) override;

 private:
  RunLoop& runLoop_;
  SystemLog& log_;
  double batchSeconds_;
  std::size_t folderLimit_;
};

}  // namespace quillet
