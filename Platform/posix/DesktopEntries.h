// Freedesktop desktop entries: finding an application's entry by name and
// reading its icon, over the XDG base folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Library/RegularFile.h"

namespace quillet {

/// The user's home folder: $HOME when set and absolute, else the password
/// database's entry. Read at each call.
std::string userHomeFolder();

/// $XDG_DATA_HOME when set and absolute, else "~/.local/share". Read at each call.
std::string xdgDataHome();

/// The absolute folders of $XDG_DATA_DIRS in order, else "/usr/local/share"
/// and "/usr/share". Read at each call.
std::vector<std::string> xdgDataDirs();

/// $XDG_CONFIG_HOME when set and absolute, else "~/.config".
std::string xdgConfigHome();

/// The absolute folders of $XDG_CONFIG_DIRS in order, else "/etc/xdg".
std::vector<std::string> xdgConfigDirs();

/// The desktop entry of the application called `name`: an absolute path to
/// an existing ".desktop" file is answered as it is; otherwise the entries
/// under "applications" in $XDG_DATA_HOME and then each of $XDG_DATA_DIRS
/// are searched (sub-folders included; "kde4/foo.desktop" has the id
/// "kde4-foo.desktop", and an id found first hides the same id later).
/// Matched in this order over all entries: the id without ".desktop" equal
/// to `name` ignoring case, then the entry's Name (plain or in any language)
/// equal to `name` ignoring case, then the file name of the
/// program its Exec starts equal to `name`. Entries with Hidden=true count
/// as removed; NoDisplay entries still match. None when nothing matches.
std::optional<std::string> desktopEntryPathForApplication(const std::string& name);

/// The Icon value of the desktop entry at `desktopEntryPath` (in the current
/// language when it has one), trimmed; none when the file is no readable
/// desktop entry or has no icon.
std::optional<std::string> desktopEntryIcon(const std::string& desktopEntryPath);

/// Tells, through inotify, when folders of desktop entries change: an entry
/// added, removed, renamed or written, a sub-folder made or removed, or a
/// missing folder made. Nothing is read at a change; changed() reads what
/// the kernel queued, without waiting, so a caller asks it when it needs to
/// know (and may also ask when fd() is readable, on a main loop).
class FolderChangeWatch {
 public:
  FolderChangeWatch();
  ~FolderChangeWatch();
  FolderChangeWatch(const FolderChangeWatch&) = delete;
  FolderChangeWatch& operator=(const FolderChangeWatch&) = delete;

  /// Watches exactly `folders` (not what lies below them: name each
  /// sub-folder too); a folder that is missing is watched through its
  /// nearest existing parent, for the making of the missing part. Replaces
  /// the earlier watches and forgets earlier changes. False when not every
  /// folder could be watched (no inotify, or its limit reached): changed()
  /// then misses changes, and the caller checks some other way.
  bool watch(const std::vector<std::string>& folders);
  /// Whether a watched folder changed since watch() or the last changed()
  /// that answered true.
  bool changed();
  /// The inotify descriptor, readable when a change is queued; -1 without
  /// inotify.
  int fd() const { return fd_; }

 private:
  void clear();

  int fd_ = -1;
  /// Per watch descriptor, the name of the missing child it waits for;
  /// empty when every change in it counts.
  std::unordered_map<int, std::string> watches_;
  bool changed_ = false;
};

}  // namespace quillet
