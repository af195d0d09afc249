// Login items as freedesktop autostart entries: one desktop entry per bundle
// in "$XDG_CONFIG_HOME/autostart/" (by default "~/.config/autostart/"), whose
// command starts the host with the bundle's path.
#pragma once

#include <string>
#include <vector>

#include "Platform/LoginItems.h"

namespace quillet {

class XdgLoginItems final : public LoginItems {
 public:
  /// `hostExecutable` is the program the entries start, with the bundle path
  /// as its one argument.
  explicit XdgLoginItems(std::string hostExecutable);

  /// An entry that starts this bundle exists and is neither hidden
  /// ("Hidden=true") nor disabled ("X-GNOME-Autostart-enabled=false").
  bool contains(const std::string& bundlePath) override;
  /// Writes the bundle's entry atomically, creating the folder (mode 0700)
  /// when needed; a hidden or disabled entry of the bundle is rewritten
  /// enabled. Nothing when an enabled entry exists.
  bool add(const std::string& bundlePath, const std::string& displayName) override;
  /// Deletes every entry that starts this bundle and no other. True when
  /// none is left (also when there was none).
  bool remove(const std::string& bundlePath) override;

  /// The autostart folder the environment names at this moment.
  static std::string autostartFolder();
  /// The file name a new entry for the bundle gets: "quillet-", the bundle's
  /// folder name made safe, a short hash of its full path, ".desktop".
  static std::string entryFileName(const std::string& bundlePath);
  /// One argument quoted for an Exec value (before the key-file escaping,
  /// which the writer adds).
  static std::string quoteExecArgument(const std::string& argument);
  /// The arguments of an Exec value (already key-file unescaped): "%%"
  /// becomes "%", other field codes are dropped. Empty when it cannot be
  /// parsed.
  static std::vector<std::string> parseExec(const std::string& exec);

 private:
  std::string hostExecutable_;
};

}  // namespace quillet
