/*
 * Takes one stat of a path and copies its times, size, device and inode into a stamp, following
 * symbolic links to their target.
 */
#include "Platform/FileAttributes.h"

#include <sys/stat.h>

namespace quillet {

std::optional<FileStamp> fileStampAtPath(const std::string& path) {
  struct stat info {};
  // Any stat failure gives no stamp, whether the file is missing or merely unreachable.
  if (path.empty() || stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.modificationSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  stamp.modificationNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  stamp.changeSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
  stamp.changeNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
  stamp.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  stamp.device = static_cast<uint64_t>(info.st_dev);
  stamp.inode = static_cast<uint64_t>(info.st_ino);
  return stamp;
}

}  // namespace quillet
