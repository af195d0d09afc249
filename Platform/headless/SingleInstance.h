// One running copy of a bundle per user. With a session bus the bundle's
// application id is claimed there, as the desktop backend claims it, so a
// second start of either backend reopens the running copy and ends. A lock
// file keyed by the same id, under $XDG_RUNTIME_DIR (else the configuration
// folder), stops a copy started where no bus reaches: it learns which
// process runs the bundle and does not start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/posix/InstanceLock.h"

typedef struct _GApplication GApplication;        // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GFile GFile;                      // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::headless {

class SingleInstance {
 public:
  enum class Role {
    kPrimary,     ///< this process runs the bundle
    kHandedOver,  ///< the running copy was reopened; this start ends
    kRefused,     ///< another process runs the bundle and cannot be reached
  };

  /// Claims the bundle whose application id is `applicationId` for this
  /// process. Once claimed, a later start's reopen calls `reopen` and its
  /// opened items `open` from the main loop. A claim that cannot be made (no lock file) is one log line,
  /// and the process runs the bundle anyway.
  SingleInstance(const std::string& applicationId, SystemLog& log, std::function<void()> reopen,
                 std::function<void(const std::vector<std::string>&)> open = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  /// When refused, the line that says so, naming the process that runs the
  /// bundle at `bundlePath`.
  std::string refusal(const std::string& bundlePath) const;

  /// When handed over: tells the running copy what this start was given
  /// (an open of `items`, or a reopen when there are none).
  void handOver(const std::vector<std::string>& items);

  /// The session-bus connection that holds the application id, when this
  /// process runs the bundle and claimed it there; null otherwise.
  GDBusConnection* busConnection() const;

  /// The lock file of an application id.
  static std::string lockPath(const std::string& applicationId);

 private:
  static void onActivate(GApplication* application, void* self);
  static void onOpen(GApplication* application, GFile** files, int count, const char* hint, void* self);

  std::function<void()> reopen_;
  std::function<void(const std::vector<std::string>&)> open_;
  GApplication* application_ = nullptr;
  std::unique_ptr<InstanceLock> lock_;
  Role role_ = Role::kPrimary;
};

}  // namespace quillet::headless
