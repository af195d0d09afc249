// The running applications as a list in memory: what a backend without a
// desktop knows (the host itself), or what a test sets up.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Workspace.h"

namespace quillet::memory {

class MemoryWorkspace final : public Workspace {
 public:
  std::vector<RunningApplication> runningApplications() const override { return applications; }
  RunningApplication currentApplication() const override { return current; }
  /// The first active one of `applications`, found without copying the list.
  std::optional<RunningApplication> activeApplication() const override {
    for (const RunningApplication& application : applications) {
      if (application.active) {
        return application;
      }
    }
    return std::nullopt;
  }
  /// From `applicationPaths`, else from `applicationLookup` when set.
  std::optional<std::string> fullPathForApplication(const std::string& name) const override;

  std::vector<RunningApplication> applications;
  RunningApplication current;
  std::map<std::string, std::string> applicationPaths;
  std::function<std::optional<std::string>(const std::string& name)> applicationLookup;
};

}  // namespace quillet::memory
