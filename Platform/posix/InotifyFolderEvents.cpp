/*
 * Watches folder trees through inotify and hands the changed folders to a handler in batches.
 * Starting a stream walks each tree and adds a watch per folder; the GLib main loop then calls
 * back when events are queued. Each event is matched to its folder by watch descriptor, put in the
 * current batch, and, when a sub-folder came or went, leads to watches being added or dropped. The
 * first change of a batch starts a timer, and its end delivers the batch. Nothing here locks, so
 * the stream relies on its callbacks and its destruction happening on one thread.
 */
#include "Platform/posix/InotifyFolderEvents.h"

#include <dirent.h>
#include <glib.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <glib-unix.h>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/RunLoop.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

// IN_ONLYDIR makes the add fail if the path has stopped being a folder since it was listed;
// IN_EXCL_UNLINK silences files that are already unlinked but still open.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Stored paths end in a slash so that prefix tests stop at whole names: "/a/b/" is a prefix of
// "/a/b/c/" but not of "/a/bc/".
std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  return path;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

class InotifyStream final : public FolderEventStream {
 public:
  InotifyStream(RunLoop& runLoop, SystemLog& log, double batchSeconds, std::size_t folderLimit,
                FolderEvents::BatchHandler handler)
      : runLoop_(runLoop),
        log_(log),
        batchSeconds_(batchSeconds),
        folderLimit_(folderLimit),
        handler_(std::move(handler)) {}

  // The timer and the source both call back with this object's pointer, so they go before the
  // members do; the source also goes before the descriptor it polls is closed.
  ~InotifyStream() override {
    if (timer_) {
      runLoop_.cancelTimer(*timer_);
    }
    if (source_ != 0) {
      g_source_remove(source_);
    }
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  InotifyStream(const InotifyStream&) = delete;
  InotifyStream& operator=(const InotifyStream&) = delete;

  // A folder that cannot be watched is logged and skipped while the others go on. Without inotify
  // no source is made, so the handler is never called.
  void start(const std::vector<std::string>& folders) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      log_.write(std::string("Folder events: no inotify instance: ") + std::strerror(errno));
      return;
    }
    for (const std::string& folder : folders) {
      if (folder.empty() || folder.front() != '/') {
        log_.write("Folder events: not an absolute path, not watched: " + folder);
        continue;
      }
      struct stat info {};
      if (stat(folder.c_str(), &info) != 0) {
        log_.write("Folder events: cannot watch " + folder + ": " + std::strerror(errno));
        continue;
      }
      if (!S_ISDIR(info.st_mode)) {
        log_.write("Folder events: not a folder, not watched: " + folder);
        continue;
      }
      addTree(withSlash(folder), true);
    }
    source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP), readable, this);
  }

  std::size_t watchCount() const { return folders_.size(); }

 private:
  struct Folder {
    std::string path;
    bool root;
  };

  /// Watches `top` and every folder below it, without following symbolic
  /// links below the top, up to the folder limit. A folder that appeared
  /// (not a root) may have been filled before its watch began: each of its
  /// folders that holds anything counts as changed.
  void addTree(const std::string& top, bool root) {
    std::vector<std::string> pending{top};
    bool isTop = true;
    while (!pending.empty()) {
      std::string path = std::move(pending.back());
      pending.pop_back();
      // Only a root given by the caller may itself be a symbolic link; everything found below it,
      // or appearing later, is added with IN_DONT_FOLLOW.
      const bool watched = addWatch(path, root && isTop, !isTop || !root);
      isTop = false;
      if (!watched) {
        // Running out of watches ends the whole walk; another failure, or a folder already
        // watched, skips just that branch.
        if (exhausted_) {
          return;
        }
        continue;
      }
      // Listing comes after the watch is added: a sub-folder made in between shows up in the
      // listing, as an event, or both, and the second sighting is harmless.
      DIR* dir = opendir(path.c_str());
      if (dir == nullptr) {
        continue;
      }
      bool holdsEntries = false;
      while (const struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
          continue;
        }
        holdsEntries = true;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems do not fill in the entry type, so it is asked for separately, without
        // following links.
        if (entry->d_type == DT_UNKNOWN) {
          struct stat info {};
          isFolder = fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder && path.size() + std::strlen(name) + 1 < PATH_MAX) {
          pending.push_back(path + name + "/");
        }
      }
      closedir(dir);
      if (!root && holdsEntries) {
        noteChanged(path);
      }
    }
  }

  // True only when the folder is newly watched, which tells addTree to descend into it.
  bool addWatch(const std::string& path, bool root, bool dontFollow) {
    if (exhausted_) {
      return false;
    }
    if (folders_.size() >= folderLimit_) {
      if (!limitLogged_) {
        limitLogged_ = true;
        log_.write("Folder events: more than " + std::to_string(folderLimit_) +
                   " folders; the rest are not watched, from " + path);
      }
      exhausted_ = true;
      return false;
    }
    const int wd = inotify_add_watch(fd_, path.c_str(), kFolderEvents | (dontFollow ? IN_DONT_FOLLOW : 0));
    if (wd < 0) {
      if (errno == ENOSPC) {
        exhausted_ = true;
        if (!exhaustedLogged_) {
          exhaustedLogged_ = true;
          log_.write("Folder events: out of inotify watches (fs.inotify.max_user_watches) at " + path +
                     "; watching the " + std::to_string(folders_.size()) + " folders watched so far");
        }
      }
      return false;
    }
    if (root) {
      roots_.push_back(path);
    }
    // The same folder reached twice (a tree inside another) keeps its first path.
    if (folders_.emplace(wd, Folder{path, root}).second) {
      paths_[path] = wd;
      return true;
    }
    // With "/a" and "/a/b" both requested, the walk of "/a" has already added "/a/b/" as an
    // ordinary folder; the mark makes its own removal count and keeps removeTree from dropping it.
    if (root) {
      folders_[wd].root = true;
    }
    return false;
  }

  /// Forgets the folders at and below `top`: they moved away.
  void removeTree(const std::string& top) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (!it->second.root && startsWith(it->second.path, top)) {
        inotify_rm_watch(fd_, it->first);
        paths_.erase(it->second.path);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
    // Removing watches makes room again.
    exhausted_ = false;
  }

  static gboolean readable(int, GIOCondition, gpointer self) {
    static_cast<InotifyStream*>(self)->readEvents();
    return G_SOURCE_CONTINUE;
  }

  void readEvents() {
    // Events vary in length: with a 16-byte header and a name field padded to 16 bytes, the next
    // one starts 32 bytes on.
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
      // The descriptor does not block, so the loop ends once the queue is drained.
      const ssize_t length = read(fd_, buffer, sizeof buffer);
      if (length <= 0) {
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        handleEvent(*event);
      }
    }
  }

  void handleEvent(const struct inotify_event& event) {
    // Tested before the lookup because an overflow event carries no real watch descriptor.
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Changes were lost: every tree may have changed.
      for (const std::string& root : roots_) {
        noteChanged(root);
      }
      return;
    }
    const auto found = folders_.find(event.wd);
    // Events queued before removeTree dropped a watch, and the IN_IGNORED that the removal causes,
    // end here.
    if (found == folders_.end()) {
      return;
    }
    if ((event.mask & IN_IGNORED) != 0) {
      const auto path = paths_.find(found->second.path);
      if (path != paths_.end() && path->second == event.wd) {
        paths_.erase(path);
      }
      folders_.erase(found);
      exhausted_ = false;
      return;
    }
    const Folder folder = found->second;
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
      // The folder's parent tells of it, except for a watched folder itself.
      if (folder.root) {
        noteChanged(folder.path);
      }
      return;
    }
    noteChanged(folder.path);
    // A rename within a tree arrives as a move out, which drops the old paths, and a move in,
    // which watches them under the new name. A deleted folder needs no step here, as its own
    // IN_IGNORED clears its entry.
    if ((event.mask & IN_ISDIR) != 0 && event.len > 0) {
      const std::string child = folder.path + event.name + "/";
      if ((event.mask & IN_MOVED_FROM) != 0) {
        removeTree(child);
      } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        addTree(child, false);
      }
    }
  }

  // Later changes do not extend the timer: with a one-second interval, changes at 0, 0.4 and 0.9
  // seconds go out together at about 1. A folder appears once per batch, in order of first change.
  void noteChanged(const std::string& path) {
    if (!inBatch_.insert(path).second) {
      return;
    }
    batch_.push_back(path);
    if (!timer_) {
      timer_ = runLoop_.performAfterDelay(batchSeconds_, [this] {
        // Cleared first, so that a handler ending the stream does not make the destructor cancel a
        // timer that has already fired.
        timer_.reset();
        deliver();
      });
    }
  }

  void deliver() {
    std::vector<std::string> batch = std::move(batch_);
    batch_.clear();
    inBatch_.clear();
    // The handler may end this stream: nothing of it is used after the call.
    const FolderEvents::BatchHandler handler = handler_;
    handler(std::move(batch));
  }

  RunLoop& runLoop_;
  SystemLog& log_;
  double batchSeconds_;
  std::size_t folderLimit_;
  FolderEvents::BatchHandler handler_;
  int fd_ = -1;
  guint source_ = 0;
  std::unordered_map<int, Folder> folders_;
  std::unordered_map<std::string, int> paths_;
  std::vector<std::string> roots_;
  std::vector<std::string> batch_;
  std::unordered_set<std::string> inBatch_;
  std::optional<RunLoop::TimerId> timer_;
  /// No more watches can be added now (the system's limit or ours).
  bool exhausted_ = false;
  bool exhaustedLogged_ = false;
  bool limitLogged_ = false;
};

}  // namespace

// The stream is returned even when nothing could be watched. It keeps references to the run loop
// and the log, so both must outlive it.
std::unique_ptr<FolderEventStream> InotifyFolderEvents::watchFolders(const std::vector<std::string>& folders,
                                                                     BatchHandler handler) {
  auto stream = std::make_unique<InotifyStream>(runLoop_, log_, batchSeconds_, folderLimit_, std::move(handler));
  stream->start(folders);
  return stream;
}

}  // namespace quillet
