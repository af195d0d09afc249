// User notifications: Post/Noti shows a NotificationRecord through the
// desktop's notification server or a Growl-compatible server, in the order
// the host settings give, and a click on it carries out the record's click
// actions. The record comes back on a click exactly as the script wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/Growl.h"
#include "Platform/Image.h"
#include "Platform/RunLoop.h"
#include "Platform/UserNotifications.h"

namespace quillet {

namespace ae {
class AppleEvent;
}  // namespace ae

class Bundle;
class HandlerCaller;
class ImageLoader;
class SystemLog;
class Workspace;
class WorkspaceActions;
struct CommandInput;
struct HostSettings;

class Notifications {
 public:
  /// Click contexts kept for shown notifications; the oldest goes beyond
  /// it (some servers never say that a notification went away).
  static constexpr size_t kMaxClickContexts = 1000;
  /// Longer titles and bodies are cut, with a log line.
  static constexpr size_t kMaxTextBytes = 4096;
  /// The key of the second button, which only closes the notification.
  static constexpr std::string_view kOtherButtonKey = "other";
  /// The key of the action button.
  static constexpr std::string_view kActionButtonKey = "action";

  struct Services {
    UserNotificationCenter& center;
    GrowlService& growl;
    WorkspaceActions& actions;
    Workspace& workspace;
    ImageLoader& images;
    Bundle& bundle;
    RunLoop& runLoop;
    SystemLog& log;
  };

  Notifications(Services services, HostSettings& settings, HandlerCaller& handlers);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  /// Post/Noti with a NotificationRecord: the first service in the host's
  /// order, the other one when it declines. No reply.
  void handleAppleEvent_postNotification(CommandInput& input, ae::AppleEvent& reply);
  void postNotification(const Record& record);

  /// 0 when scheduled with the desktop's server, -1 when it declines (the
  /// record asks for another service, or no server is there).
  int postUserNotification(const Record& record);
  /// 0 when handed to the Growl server, -1 when the record asks for
  /// another service.
  int postGrowlNotification(const Record& record);
  /// Carries out the click actions of a record, in their fixed order.
  void growlNotificationWasClicked(const Record& clickContext);
  /// What the Growl server is registered with.
  GrowlRegistration registrationDictionaryForGrowl() const;
  /// A click on a notification of the desktop's server (type 1 its
  /// contents, type 2 its action button): the click actions run, and the
  /// notification leaves the server.
  void userNotificationCenter_didActivateNotification(const UserNotificationActivation& activation);

  /// The sound-theme name for a sound name the script gives: the table of
  /// the classic alert names, other names unchanged.
  static std::string soundThemeName(std::string_view soundName);
  /// The body a server gets: the subtitle as its first line (bold where
  /// the server reads markup) and the text; markup in either is escaped
  /// where the server reads markup.
  static std::string userNotificationBody(const std::optional<std::string>& subtitle,
                                          const std::optional<std::string>& text, bool bodyMarkup);

  /// The names registered with Growl, once it has been registered.
  const std::optional<List>& growlNotifiNameArray() const { return growlNotifiNameArray_; }
  /// Click contexts of notifications the desktop's server still shows.
  size_t clickContextCount() const { return clickContexts_.size(); }
  /// Notifications waiting for their delivery time.
  size_t pendingDeliveryCount() const { return pendingDeliveries_.size(); }

 private:
  struct PendingDelivery {
    RunLoop::TimerId timer;
    Record record;
  };

  /// The host's localized name, else its bundle's file name without extension.
  std::string applicationName() const;
  void deliverUserNotification(uint64_t pending);
  void rememberClickContext(uint64_t notification, Record record);
  void notifyGrowl(GrowlNotification notification, const std::shared_ptr<Image>& picture, Record clickContext);
  std::string cutText(std::string text, std::string_view key) const;
  std::shared_ptr<Image> growlPicture(const Record& lower, std::optional<ImageRequest>& pending,
                                      const std::function<void(std::shared_ptr<Image>)>& later);

  Services services_;
  HostSettings& settings_;
  HandlerCaller& handlers_;
  bool isSystemCenterDelegate_ = false;
  bool isGrowlDelegate_ = false;
  std::optional<List> growlNotifiNameArray_;
  uint64_t nextPending_ = 1;
  std::map<uint64_t, PendingDelivery> pendingDeliveries_;
  std::map<uint64_t, Record> clickContexts_;
  std::deque<uint64_t> clickContextOrder_;
  /// Growl notifications whose remote picture is being fetched.
  std::map<uint64_t, ImageRequest> pendingPictures_;
  uint64_t nextPicture_ = 1;
  /// Lets callbacks that outlive the host see that it is gone.
  std::shared_ptr<Notifications*> self_;
};

}  // namespace quillet
