// FileChangeWatch over inotify: one descriptor per watched file, read without
// blocking when the host asks.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <utility>

#include "Platform/FileChanges.h"

namespace quillet {

namespace {

constexpr uint32_t kWatchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kWatchEnded = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// File systems whose files may change on another machine, which inotify
// does not hear of.
bool isSharedFileSystem(const std::string& folder) {
  struct statfs info {};
  if (statfs(folder.c_str(), &info) != 0) {
    return true;
  }
  static constexpr int64_t kShared[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x01021997,  // 9P
      0x73757245,  // Coda
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x00C36400,  // Ceph
      0x47504653,  // GPFS
      0x0BD00BD0,  // Lustre
  };
  const auto type = static_cast<int64_t>(static_cast<uint32_t>(info.f_type));
  for (int64_t shared : kShared) {
    if (type == shared) {
      return true;
    }
  }
  return false;
}

class InotifyFileWatch : public FileChangeWatch {
 public:
  InotifyFileWatch(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~InotifyFileWatch() override { close(fd_); }
  InotifyFileWatch(const InotifyFileWatch&) = delete;
  InotifyFileWatch& operator=(const InotifyFileWatch&) = delete;

  bool takeChange() override {
    bool changed = false;
    // Most calls find nothing; a full buffer means more may wait.
    for (;;) {
      std::array<char, 4096>& buffer = buffer_;
      const ssize_t length = read(fd_, buffer.data(), buffer.size());
      if (length <= 0) {
        if (length < 0 && errno != EAGAIN && errno != EINTR) {
          lost_ = true;
          changed = true;
        }
        break;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer.data() + offset);
        changed = changed || concernsFile(*event);
        if ((event->mask & kWatchEnded) != 0) {
          lost_ = true;
        }
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
      if (static_cast<size_t>(length) + sizeof(struct inotify_event) + NAME_MAX + 1 <= buffer.size()) {
        break;
      }
    }
    return changed;
  }

  bool isLost() const override { return lost_; }

 private:
  bool concernsFile(const struct inotify_event& event) const {
    if ((event.mask & (IN_Q_OVERFLOW | kWatchEnded)) != 0) {
      return true;
    }
    // The name is padded with NULs to the event's length.
    return event.len > 0 && std::strncmp(event.name, name_.c_str(), event.len) == 0 &&
           std::strlen(event.name) == name_.size();
  }

  int fd_;
  // Kept, not made per call: most calls read nothing into it.
  alignas(struct inotify_event) std::array<char, 4096> buffer_{};
  std::string name_;
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<FileChangeWatch> watchFileChanges(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    return nullptr;
  }
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  // A link's target changes where the folder's watch cannot see it.
  struct stat entry {};
  if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    return nullptr;
  }
  if (isSharedFileSystem(folder)) {
    return nullptr;
  }
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  if (inotify_add_watch(fd, folder.c_str(), kWatchedEvents) < 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyFileWatch>(fd, name);
}

}  // namespace quillet
