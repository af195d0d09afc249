// Harkwell's user defaults: a property-list dictionary in a file of its own, with registered values that
// stand in for keys the file does not hold.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillet::harkwell {

/// When true, a notification whose key was already seen in this run is not printed again.
inline constexpr std::string_view kDontPrintSameNotificationKey = "dontPrintSameNotification";
/// The name of the defaults file (without ".plist").
inline constexpr std::string_view kDefaultsDomain = "org.quillet.Harkwell";

class HarkwellDefaults {
 public:
  using Log = std::function<void(const std::string&)>;

  /// The defaults file: "$XDG_CONFIG_HOME/harkwell/org.quillet.Harkwell.plist", with "~/.config" for
  /// XDG_CONFIG_HOME when it is unset or not an absolute path.
  static std::string defaultPath();

  /// Defaults kept in `path`; problems with the file go to `log` (stderr when none is given).
  explicit HarkwellDefaults(std::string path, Log log = {});

  /// Sets the value used while the file holds no value for `key`. Not written to the file.
  void registerBool(std::string_view key, bool value);

  /// The file's value for `key`, else the registered one, else false. The file is read again whenever it
  /// changed since the last call, so an edit by another program counts from the next call on. A file that
  /// cannot be read or parsed, or a value of the wrong kind, is logged once and the registered value used.
  bool boolForKey(std::string_view key);

  /// Stores `value` under `key`, keeping the file's other keys, by writing a temporary file beside it and
  /// renaming it over the old one. A damaged file is moved aside first ("<path>.damaged"). Returns false,
  /// after logging why, when the file could not be written.
  bool setBool(std::string_view key, bool value);

  const std::string& path() const { return path_; }

 private:
  // What identifies one version of the file; a new one means it must be read again.
  struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    long long changed = 0;
    bool operator==(const FileStamp&) const = default;
  };

  void refresh();
  void log(const std::string& message) const;

  std::string path_;
  Log log_;
  std::map<std::string, bool, std::less<>> registered_;
  std::shared_ptr<void> root_;          // the file's dictionary (a plist_t), when it has a valid one
  std::set<std::string> reportedKeys_;  // keys of this version of the file whose wrong kind was logged
  std::optional<FileStamp> stamp_;
  std::string lastProblem_;
};

}  // namespace quillet::harkwell
