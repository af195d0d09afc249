// File attributes the host watches to notice that a file changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

/// Modification date and identity of a file. Two stamps differ when the file
/// was written or replaced: a coarse modification clock alone could miss a
/// rewrite within the same tick, so size and identity count too.
struct FileStamp {
  int64_t modificationSeconds = 0;
  int64_t modificationNanoseconds = 0;
  int64_t changeSeconds = 0;
  int64_t changeNanoseconds = 0;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp of the file at `path` (following symbolic links); none when its
/// attributes cannot be read.
std::optional<FileStamp> fileStampAtPath(const std::string& path);

}  // namespace quillet
