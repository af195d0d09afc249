// User defaults kept as one property-list file per domain under the user's
// configuration folder: $XDG_CONFIG_HOME/quillet/<domain>.plist, with
// ~/.config when XDG_CONFIG_HOME is unset. The file is written as a binary
// property list and read in either form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/UserDefaults.h"

namespace quillet {

class PlistUserDefaults final : public UserDefaults {
 public:
  using LogFunction = std::function<void(std::string_view line)>;

  /// Reads the domain's file at once. A file that is not a property-list
  /// record is logged, moved aside (".damaged" and a time stamp appended to
  /// its name) and the domain starts empty.
  PlistUserDefaults(const std::string& domain, LogFunction log);
  /// The same, with the file at an explicit path.
  PlistUserDefaults(std::string domain, std::string filePath, LogFunction log);

  /// The folder that holds every domain's file.
  static std::string defaultsFolder();

  std::optional<ScriptValue> objectForKey(std::string_view key) const override;
  void setObject(std::string_view key, const ScriptValue& value) override;
  void removeObjectForKey(std::string_view key) override;
  /// Writes the file atomically, as a binary property list in which every
  /// text comes back byte for byte; the folder is created when needed.
  bool synchronize() override;

  const std::string& filePath() const { return path_; }

 private:
  void read();

  std::string domain_;
  std::string path_;
  LogFunction log_;
  Record values_;
};

}  // namespace quillet
