// Freedesktop desktop entries: finding an application's entry by name and
// reading its icon, over the XDG base folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

}  // namespace quillet
