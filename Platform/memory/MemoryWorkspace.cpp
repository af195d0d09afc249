/*
 * Resolves an application name to a path: the fixed map wins, and the lookup function runs only on
 * a miss.
 */
#include "Platform/memory/MemoryWorkspace.h"

namespace quillet::memory {

std::optional<std::string> MemoryWorkspace::fullPathForApplication(const std::string& name) const {
  if (auto found = applicationPaths.find(name); found != applicationPaths.end()) {
    return found->second;
  }
  return applicationLookup ? applicationLookup(name) : std::nullopt;
}

}  // namespace quillet::memory
