/*
 * Turns system notifications into script handler calls. Registering adds one observation per name
 * at a center; a delivery keeps the texts and numbers of the user info, puts name, object and
 * record into a three-item argument list, and submits the handler named after the notification
 * through HandlerCaller. The centers' callbacks and the submitted work reach the object through
 * self_, a shared cell holding its address, so both can outlive it.
 */
#include "Brindle/NotificationObservers.h"

#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <utility>

#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/InfoRecords.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

constexpr std::array<std::string_view, 4> kPersistentIdentifierKeys = {"Library PersistentID", "Playlist PersistentID",
                                                                       "PersistentID", "Persistent ID"};

/// A text read as a signed 64-bit integer the way the original reads one:
/// leading white space, an optional sign, then digits up to the first other
/// character; 0 when there are none, the nearest end of the range past it.
int64_t integerOfText(std::string_view text) {
  size_t at = 0;
  // The cast matters: isspace and isdigit are undefined for a negative char, which a non-ASCII
  // byte can be.
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint64_t magnitude = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[at] - '0');
    if (magnitude >= kLimit) {
      return negative ? INT64_MIN : INT64_MAX;
    }
  }
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

List namesOf(const List& items, SystemLog& log, std::string_view key) {
  List names;
  for (const ScriptValue& item : items) {
    if (item.isText()) {
      names.push_back(item);
    } else {
      log.write(std::string("\"") + std::string(key) + "\": an item that is not a text is skipped");
    }
  }
  return names;
}

}  // namespace

NotificationObservers::NotificationObservers(DistributedNotificationCenter& distributed,
                                             WorkspaceNotificationCenter& workspace, InfoRecords& infoRecords,
                                             SystemLog& log, HandlerCaller& handlers)
    : distributed_(distributed),
      workspace_(workspace),
      infoRecords_(infoRecords),
      log_(log),
      handlers_(handlers),
      self_(std::make_shared<NotificationObservers*>(this)) {}

// A callback that has locked the cell keeps it alive even after self_ is released, so the address
// is cleared as well. An expired weak pointer and a null address both mean that the object is
// gone.
NotificationObservers::~NotificationObservers() { *self_ = nullptr; }

// Writes the 64-bit pattern as sixteen upper-case hex digits: the number 255 becomes
// 00000000000000FF and the text "-1" becomes FFFFFFFFFFFFFFFF. Texts are read as decimal, so "1F"
// stops at the F and gives 0000000000000001. A value that is neither number nor text gives sixteen
// zeros.
std::string NotificationObservers::persistentIdentifierText(const ScriptValue& value) {
  int64_t identifier = 0;
  if (const Number* number = value.numberIf()) {
    // An unsigned value above INT64_MAX turns negative here but keeps its bits, and the cast back
    // to unsigned for printing restores it.
    identifier = number->isUnsigned64() ? static_cast<int64_t>(number->toUInt64()) : number->toInt64();
  } else if (const std::string* text = value.textIf()) {
    identifier = integerOfText(*text);
  }
  // Sixteen digits and the terminating null.
  std::array<char, 17> digits{};
  std::snprintf(digits.data(), digits.size(), "%016" PRIX64, static_cast<uint64_t>(identifier));
  return digits.data();
}

// The filter runs first, so persistentIdentifierText gets only texts and numbers from here. An
// identifier key that userInfo lacks is not added, and workspace records keep their identifiers as
// they came.
Record NotificationObservers::informationRecord(const Record& userInfo, bool distributed) {
  Record record;
  for (const auto& [key, value] : userInfo) {
    if (value.isText() || value.isNumber()) {
      record.set(key, value);
    }
  }
  if (distributed) {
    for (std::string_view key : kPersistentIdentifierKeys) {
      if (ScriptValue* value = record.find(key)) {
        *value = ScriptValue(persistentIdentifierText(*value));
      }
    }
  }
  return record;
}

namespace {

/// Adds one observation per text of `names` to `center`, each calling
/// `deliver` on the observers while they exist.
template <typename Center, typename Notification>
void observeEach(Center& center, const List& names, SystemLog& log, std::string_view key,
                 const std::weak_ptr<NotificationObservers*>& weak,
                 void (NotificationObservers::*deliver)(const Notification&)) {
  // The names left by namesOf are all texts, which is why textIf is dereferenced unchecked.
  // Duplicates are not removed: a name listed twice is observed twice.
  for (const ScriptValue& name : namesOf(names, log, key)) {
    center.addObserver(*name.textIf(), [weak, deliver](const Notification& notification) {
      if (const auto self = weak.lock(); self && *self) {
        ((*self)->*deliver)(notification);
      }
    });
  }
}

}  // namespace

void NotificationObservers::registerDistributedNotificationn(const List& names) {
  observeEach(distributed_, names, log_, "nsdistributednotificationlist", self_,
              &NotificationObservers::distributedNotifications);
}

void NotificationObservers::registerNSWorkspaceNotificationn(const List& names) {
  observeEach(workspace_, names, log_, "nsworkspacenotificationlist", self_,
              &NotificationObservers::nsworkspaceNotification);
}

void NotificationObservers::distributedNotifications(const DistributedNotification& notification) {
  runHandler(notification.name,
             List{ScriptValue(notification.name),
                  notification.object ? ScriptValue(*notification.object) : ScriptValue::missing(),
                  ScriptValue(informationRecord(notification.userInfo, true))},
             nullptr);
}

void NotificationObservers::nsworkspaceNotification(const WorkspaceNotification& notification) {
  Record record = informationRecord(notification.userInfo, false);
  if (notification.application) {
    // These entries are added after informationRecord has filtered the user info, so the
    // text-or-number test does not apply to them.
    for (auto& [key, value] : infoRecords_.runAppDicWithNSRunningApplication(&*notification.application)) {
      record.set(key, value);
    }
  }
  // The missing value holds the object's place, so handlers of both kinds take the same three
  // arguments.
  runHandler(notification.name,
             List{ScriptValue(notification.name), ScriptValue::missing(), ScriptValue(std::move(record))},
             notification.delay);
}

void NotificationObservers::runHandler(const std::string& name, List given, std::shared_ptr<const void> delay) {
  // Captured instead of this, because the work may still be waiting at the gate when the observers
  // are destroyed; it then does nothing.
  const std::weak_ptr<NotificationObservers*> weak = self_;
  // The delay goes with the work: whoever waits on it waits until the handler is done.
  handlers_.submitEvent([weak, handler = std::string(kEventHandlerPrefix) + name, given = std::move(given),
                         delay = std::move(delay)]() mutable {
    // The arguments are moved out of the closure, hence the mutable lambda, so the work is meant
    // to run once.
    if (const auto self = weak.lock(); self && *self) {
      (*self)->handlers_.doAppleScriptWithFunction(handler, std::move(given));
    }
  });
}

}  // namespace quillet
