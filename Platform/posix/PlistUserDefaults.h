// User defaults kept as one property-list file per domain under the user's
// configuration folder: $XDG_CONFIG_HOME/quillet/<domain>.plist, with
// ~/.config when XDG_CONFIG_HOME is unset. The file is written as a binary
// property list and read in either form.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/UserDefaults.h"

namespace quillet {

class PlistUserDefaults final : public UserDefaults {
 public:
  using LogFunction = std::function<void(std::string_view line)>;

  /// The largest file read (and written): a store larger than this is not
  /// the host's.
  static constexpr std::size_t kMaxFileBytes = std::size_t{256} * 1024 * 1024;

  /// Reads the domain's file at once. A file that is not a property-list
  /// record is logged, moved aside (".damaged" and a time stamp appended to
  /// its name) and the domain starts empty. So is one that cannot be read
  /// as a whole: a FIFO, a device, a folder or a link to one, a file larger
  /// than `maxFileBytes` (".unreadable" and a time stamp). One that cannot
  /// be moved aside is kept, and then never written over. The temporary
  /// files an interrupted write left beside it are removed.
  PlistUserDefaults(const std::string& domain, LogFunction log);
  /// The same, with the file at an explicit path.
  PlistUserDefaults(std::string domain, std::string filePath, LogFunction log,
                    std::size_t maxFileBytes = kMaxFileBytes);

  /// The folder that holds every domain's file.
  static std::string defaultsFolder();

  std::optional<ScriptValue> objectForKey(std::string_view key) const override;
  void setObject(std::string_view key, const ScriptValue& value) override;
  void removeObjectForKey(std::string_view key) override;
  /// Writes the file atomically, as a binary property list in which every
  /// text comes back byte for byte; the folder is created when needed. Not
  /// when the file would be too large to read back, nor over a file that
  /// could not be read or moved aside.
  bool synchronize() override;

  const std::string& filePath() const { return path_; }

 private:
  void read();
  /// Renames the file out of the way with `suffix` and a time stamp, and
  /// says so in one log line; answers whether it moved.
  bool moveAside(const std::string& suffix, const std::string& reason);

  std::string domain_;
  std::string path_;
  LogFunction log_;
  std::size_t maxFileBytes_;
  /// A file that could not be read nor moved aside: the user's, not ours to
  /// replace.
  bool fileKept_ = false;
  Record values_;
};

}  // namespace quillet
