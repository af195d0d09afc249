// Observers of broadcast notifications of other programs and of the
// desktop's workspace notifications: each name a script asks for adds one
// observation for the rest of the run, and each notification runs "do"
// followed by its name through the event gate. These handlers do not pass
// the event filter: they run whenever their source fires.
#pragma once

#include <memory>
#include <string>

#include "Library/ScriptValue.h"
#include "Platform/DistributedNotifications.h"
#include "Platform/WorkspaceNotifications.h"

namespace quillet {

class HandlerCaller;
class InfoRecords;
class SystemLog;

class NotificationObservers {
 public:
  NotificationObservers(DistributedNotificationCenter& distributed, WorkspaceNotificationCenter& workspace,
                        InfoRecords& infoRecords, SystemLog& log, HandlerCaller& handlers);
  ~NotificationObservers();
  NotificationObservers(const NotificationObservers&) = delete;
  NotificationObservers& operator=(const NotificationObservers&) = delete;

  /// "nsdistributednotificationlist": one more observation per name; nothing
  /// is removed or merged. Items that are not text are skipped with a log line.
  void registerDistributedNotificationn(const List& names);
  /// "nsworkspacenotificationlist": the same on the workspace's center.
  void registerNSWorkspaceNotificationn(const List& names);

  /// Runs the handler of a broadcast notification: "do" + name with the
  /// name, the object (missing value when none) and the information record.
  void distributedNotifications(const DistributedNotification& notification);
  /// Runs the handler of a workspace notification: "do" + name with the
  /// name, missing value and the information record with the application's
  /// AppInfoRecord merged in.
  void nsworkspaceNotification(const WorkspaceNotification& notification);

  /// The information record of a notification's user information: its text
  /// and number entries; for a broadcast notification, the persistent
  /// identifiers as 16 upper-case hexadecimal digits.
  static Record informationRecord(const Record& userInfo, bool distributed);
  /// A persistent identifier as the script receives it: the value read as a
  /// signed 64-bit integer, as 16 upper-case hexadecimal digits.
  static std::string persistentIdentifierText(const ScriptValue& value);

 private:
  /// Runs "do" + name with the given arguments through the event gate,
  /// keeping `delay` until the handler has returned.
  void runHandler(const std::string& name, List given, std::shared_ptr<const void> delay);

  DistributedNotificationCenter& distributed_;
  WorkspaceNotificationCenter& workspace_;
  InfoRecords& infoRecords_;
  SystemLog& log_;
  HandlerCaller& handlers_;
  /// Lets an observation that outlives the host see that it is gone.
  std::shared_ptr<NotificationObservers*> self_;
};

}  // namespace quillet
