// The programs the user's session starts at login.
#pragma once

#include <string>

namespace quillet {

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  /// Whether the session starts the host with the bundle at `bundlePath`
  /// at login. False when the list cannot be read.
  virtual bool contains(const std::string& bundlePath) = 0;
  /// Makes the session start the host with that bundle at login, under
  /// `displayName`. Nothing when it does already. False on failure.
  virtual bool add(const std::string& bundlePath, const std::string& displayName) = 0;
  /// Makes the session no longer start that bundle. False on failure.
  virtual bool remove(const std::string& bundlePath) = 0;
};

}  // namespace quillet
