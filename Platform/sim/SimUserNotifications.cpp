/*
 * Lists the notifications shown and plays the user's clicks and dismissals through the stored
 * handlers.
 */
#include "Platform/sim/SimUserNotifications.h"

namespace quillet::sim {

uint64_t SimUserNotifications::schedule(const UserNotificationRequest& request) {
  if (!available) {
    // Real ids start at 1, so 0 can only mean that nothing was shown.
    return 0;
  }
  shown.push_back({nextId_, request, false});
  return nextId_++;
}

void SimUserNotifications::close(uint64_t notification) {
  for (Shown& item : shown) {
    if (item.id == notification) {
      item.closed = true;
    }
  }
}

void SimUserNotifications::click(uint64_t notification, int activationType, const std::string& key) {
  if (activated_) {
    activated_({notification, activationType, key});
  }
}

void SimUserNotifications::dismiss(uint64_t notification) {
  // Marked first, so the handler already finds it closed.
  close(notification);
  if (closed_) {
    closed_(notification);
  }
}

void SimGrowl::click(size_t index) {
  if (index < posted.size() && posted[index].clicked) {
    // Taken out before the call, so a click on the same index from inside the callback finds
    // nothing to run.
    const std::function<void()> clicked = std::move(posted[index].clicked);
    posted[index].clicked = nullptr;
    clicked();
  }
}

}  // namespace quillet::sim
