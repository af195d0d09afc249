/*
 * Edits the map of login items, answering true even when nothing changed.
 */
#include "Platform/sim/SimLoginItems.h"

namespace quillet::sim {

bool SimLoginItems::add(const std::string& bundlePath, const std::string& displayName) {
  // A path already listed keeps its first display name.
  items.try_emplace(bundlePath, displayName);
  return true;
}

bool SimLoginItems::remove(const std::string& bundlePath) {
  items.erase(bundlePath);
  return true;
}

}  // namespace quillet::sim
