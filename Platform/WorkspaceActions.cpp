/*
 * Supplies desktop actions that do nothing and report that they could not be started, handed out
 * by an accessor that returns the same object to its callers, created on the first call.
 */
#include "Platform/Workspace.h"

namespace quillet {

namespace {

class UnavailableWorkspaceActions final : public WorkspaceActions {
 public:
  bool openURL(const std::string&) override { return false; }
  bool openFile(const std::string&) override { return false; }
  bool selectFile(const std::string&) override { return false; }
  bool activateApplication(const RunningApplication&) override { return false; }
  bool launchApplication(const std::string&) override { return false; }
  bool showSearchResults(const std::string&) override { return false; }
};

}  // namespace

WorkspaceActions& unavailableWorkspaceActions() {
  static UnavailableWorkspaceActions actions;
  return actions;
}

}  // namespace quillet
