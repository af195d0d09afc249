// Login items as a list in memory, so a test never writes the session's
// real autostart entries.
#pragma once

#include <map>
#include <string>

#include "Platform/LoginItems.h"

namespace quillet::sim {

class SimLoginItems final : public LoginItems {
 public:
  bool contains(const std::string& bundlePath) override { return items.contains(bundlePath); }
  bool add(const std::string& bundlePath, const std::string& displayName) override;
  bool remove(const std::string& bundlePath) override;

  /// Bundle path to display name.
  std::map<std::string, std::string> items;
};

}  // namespace quillet::sim
