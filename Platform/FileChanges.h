// Changes to one file, noticed by the system as they happen and collected
// when the host asks, so that asking costs no look-up of the file's path.
#pragma once

#include <memory>
#include <string>

namespace quillet {

/// A watch on the folder that holds one file: writes to the file, its
/// attributes, and entries of that name created, removed or renamed in or
/// out of the folder.
class FileChangeWatch {
 public:
  virtual ~FileChangeWatch() = default;
  /// Collects what happened since the last call without waiting; answers
  /// whether the file may have changed meanwhile (also when the watch lost
  /// count of the changes).
  virtual bool takeChange() = 0;
  /// The watch reports nothing more: its folder was removed or moved, say.
  virtual bool isLost() const = 0;
};

/// A watch on the file at `path`; none where the system cannot report its
/// changes (no such folder, a file reached through a symbolic link, a file
/// system whose changes may come from elsewhere), and the caller reads the
/// file's attributes instead.
std::unique_ptr<FileChangeWatch> watchFileChanges(const std::string& path);

}  // namespace quillet
