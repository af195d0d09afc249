// The workspace: the applications running in the user's session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  int32_t processIdentifier = 0;
  /// Path of the application's bundle folder, when it has one.
  std::optional<std::string> bundlePath;
  /// The application is the one the user works in.
  bool active = false;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  /// The running applications, in the workspace's own order.
  virtual std::vector<RunningApplication> runningApplications() const = 0;
  /// The application the user works in: the first of runningApplications()
  /// that is active; none when none is. A workspace may answer it without
  /// listing every application, as every handler call asks for it.
  virtual std::optional<RunningApplication> activeApplication() const {
    for (RunningApplication& application : runningApplications()) {
      if (application.active) {
        return std::move(application);
      }
    }
    return std::nullopt;
  }
  /// The host's own process as a running application.
  virtual RunningApplication currentApplication() const = 0;
  /// The file that stands for the application named `name` (on a Linux
  /// desktop its desktop entry); none when no application has that name.
  virtual std::optional<std::string> fullPathForApplication(const std::string& name) const = 0;
};

/// What the desktop does on the user's behalf when a notification is
/// clicked: open, show, bring forward, launch and search. Each call starts
/// the work and returns at once; false when it could not be started.
class WorkspaceActions {
 public:
  virtual ~WorkspaceActions() = default;
  /// Opens the URL with the desktop's default application for its scheme.
  virtual bool openURL(const std::string& url) = 0;
  /// Opens the file with the default application for its type.
  virtual bool openFile(const std::string& path) = 0;
  /// Shows the file selected in the file manager, else opens its folder.
  virtual bool selectFile(const std::string& path) = 0;
  /// Brings the running application's windows to the front.
  virtual bool activateApplication(const RunningApplication& application) = 0;
  /// Starts the application of `desktopEntry` (a path that
  /// Workspace::fullPathForApplication gave).
  virtual bool launchApplication(const std::string& desktopEntry) = 0;
  /// Shows the desktop's search results for the text.
  virtual bool showSearchResults(const std::string& text) = 0;
};

/// For backends without a desktop: nothing is opened.
WorkspaceActions& unavailableWorkspaceActions();

}  // namespace quillet
