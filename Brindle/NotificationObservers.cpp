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

NotificationObservers::~NotificationObservers() { *self_ = nullptr; }

std::string NotificationObservers::persistentIdentifierText(const ScriptValue& value) {
  int64_t identifier = 0;
  if (const Number* number = value.numberIf()) {
    identifier = number->isUnsigned64() ? static_cast<int64_t>(number->toUInt64()) : number->toInt64();
  } else if (const std::string* text = value.textIf()) {
    identifier = integerOfText(*text);
  }
  std::array<char, 17> digits{};
  std::snprintf(digits.data(), digits.size(), "%016" PRIX64, static_cast<uint64_t>(identifier));
  return digits.data();
}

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

void NotificationObservers::registerDistributedNotificationn(const List& names) {
  const std::weak_ptr<NotificationObservers*> weak = self_;
  for (const ScriptValue& name : namesOf(names, log_, "nsdistributednotificationlist")) {
    distributed_.addObserver(*name.textIf(), [weak](const DistributedNotification& notification) {
      if (const auto self = weak.lock(); self && *self) {
        (*self)->distributedNotifications(notification);
      }
    });
  }
}

void NotificationObservers::registerNSWorkspaceNotificationn(const List& names) {
  const std::weak_ptr<NotificationObservers*> weak = self_;
  for (const ScriptValue& name : namesOf(names, log_, "nsworkspacenotificationlist")) {
    workspace_.addObserver(*name.textIf(), [weak](const WorkspaceNotification& notification) {
      if (const auto self = weak.lock(); self && *self) {
        (*self)->nsworkspaceNotification(notification);
      }
    });
  }
}

void NotificationObservers::distributedNotifications(const DistributedNotification& notification) {
  List given{ScriptValue(notification.name),
             notification.object ? ScriptValue(*notification.object) : ScriptValue::missing(),
             ScriptValue(informationRecord(notification.userInfo, true))};
  const std::weak_ptr<NotificationObservers*> weak = self_;
  handlers_.submitEvent(
      [weak, handler = std::string(kEventHandlerPrefix) + notification.name, given = std::move(given)]() mutable {
        if (const auto self = weak.lock(); self && *self) {
          (*self)->handlers_.doAppleScriptWithFunction(handler, std::move(given));
        }
      });
}

void NotificationObservers::nsworkspaceNotification(const WorkspaceNotification& notification) {
  Record record = informationRecord(notification.userInfo, false);
  if (notification.application) {
    for (auto& [key, value] : infoRecords_.runAppDicWithNSRunningApplication(&*notification.application)) {
      record.set(key, value);
    }
  }
  List given{ScriptValue(notification.name), ScriptValue::missing(), ScriptValue(std::move(record))};
  const std::weak_ptr<NotificationObservers*> weak = self_;
  // The delay goes with the work: the system waits until the handler is done.
  handlers_.submitEvent([weak, handler = std::string(kEventHandlerPrefix) + notification.name, given = std::move(given),
                         delay = notification.delay]() mutable {
    if (const auto self = weak.lock(); self && *self) {
      (*self)->handlers_.doAppleScriptWithFunction(handler, std::move(given));
    }
  });
}

}  // namespace quillet
