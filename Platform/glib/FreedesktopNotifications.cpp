/*
 * Shows desktop notifications through the server that owns org.freedesktop.Notifications on the
 * session bus, and follows them until they close. schedule() hands out a local number and sends
 * Notify without waiting; the reply ties that number to the server's name and id, by which close()
 * and the server's signals then find it. A change of owner clears the cached capabilities and
 * reports the old server's notifications as closed. Replies and signals arrive through GLib's main
 * context, which has to run for any of this to progress.
 */
#include "Platform/glib/FreedesktopNotifications.h"

#include <gio/gio.h>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/glib/BusConnection.h"

namespace quillet::glib {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
/// Pictures larger than this many pixels are not sent.
constexpr int64_t kMaxImagePixels = 1024 * 1024;

// Carries one Notify call to its reply. schedule() allocates it and onNotifyReply() deletes it;
// self is not owned and may be used only when the call was not cancelled.
struct NotifyCall {
  FreedesktopNotifications* self;
  uint64_t notification;
};

// The destructor unsubscribes this, as self is a bare pointer. An empty newOwner means that nobody
// holds the name now.
void onOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                    gpointer self) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  static_cast<FreedesktopNotifications*>(self)->ownerChanged(newOwner);
}

void onSignal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal, GVariant* parameters,
              gpointer self) {
  static_cast<FreedesktopNotifications*>(self)->signalReceived(sender, signal, parameters);
}

// Turns each way a call can end, with no reply, an error, an odd reply or an id, into
// notifyAnswered(). The data is copied and deleted first so that no return below has to do it.
void onNotifyReply(GObject* source, GAsyncResult* result, gpointer data) {
  const NotifyCall call = *static_cast<NotifyCall*>(data);
  delete static_cast<NotifyCall*>(data);
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const std::string message = error->message;
    g_error_free(error);
    // Only the destructor cancels, so after a cancellation call.self may be gone and must not be
    // touched.
    if (!cancelled) {
      call.self->notifyAnswered(call.notification, "", std::nullopt, message);
    }
    return;
  }
  // The bus fills in the sender with the server's unique name; notifyAnswered() keeps it to tell
  // this server's ids from another's.
  const std::string sender = g_dbus_message_get_sender(reply) ? g_dbus_message_get_sender(reply) : "";
  // GLib hands over an error message as a reply like any other, so it has to be looked for here.
  if (g_dbus_message_to_gerror(reply, &error)) {
    call.self->notifyAnswered(call.notification, sender, std::nullopt, error->message);
    g_error_free(error);
  } else {
    GVariant* body = g_dbus_message_get_body(reply);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      guint32 id = 0;
      g_variant_get(body, "(u)", &id);
      call.self->notifyAnswered(call.notification, sender, id, "");
    } else {
      call.self->notifyAnswered(call.notification, sender, std::nullopt, "an answer of the wrong type");
    }
  }
  g_object_unref(reply);
}

/// A bus call with a bounded wait; none on any failure.
GVariant* callNow(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                  GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  // The time-out and the ban on auto-start keep a query from hanging or from starting a service.
  // The call consumes floating parameters, and a reply of a type other than replyType comes back
  // as an error.
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                FreedesktopNotifications::kQueryTimeoutMs, nullptr, &error);
  if (error) {
    g_error_free(error);
  }
  return reply;
}

// Gives a floating value, or null when the picture is empty, larger than the bound or has fewer
// bytes than its size calls for. A picture 2 wide and 3 high needs 2 * 3 * 4 = 24 bytes, in rows
// of 8.
GVariant* imageData(const Image& image) {
  const int width = image.pixelWidth();
  const int height = image.pixelHeight();
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // The sign tests come first, since bytes means nothing for a negative size. The product is taken
  // in 64 bits so that it cannot overflow; 1024 by 1024 passes, 1025 by 1024 does not.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxImagePixels ||
      image.rgba().size() < bytes) {
    return nullptr;
  }
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba().data(), bytes, 1);
  return g_variant_new("(iiibii@ay)", width, height, width * 4, TRUE, 8, 4, data);
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(SystemLog& log, std::string busAddress)
    : log_(log), busAddress_(std::move(busAddress)), cancellable_(g_cancellable_new()) {}

FreedesktopNotifications::~FreedesktopNotifications() {
  // Both kinds of callback hold a bare pointer to this object: pending replies are cut off by the
  // cancellation, signals by unsubscribing, which needs the connection and so comes before its
  // release.
  g_cancellable_cancel(cancellable_);
  if (bus_) {
    if (ownerSubscription_ != 0) {
      g_dbus_connection_signal_unsubscribe(bus_, ownerSubscription_);
    }
    if (signalSubscription_ != 0) {
      g_dbus_connection_signal_unsubscribe(bus_, signalSubscription_);
    }
  }
  // Replies still on their way see the cancellation and touch nothing:
  // the main context runs them after this object is gone.
  g_object_unref(cancellable_);
  if (bus_) {
    g_object_unref(bus_);
  }
}

// Opens the connection on first use, together with its two subscriptions. A failure is remembered,
// so a missing bus costs one wait and one log line, not one for each call.
bool FreedesktopNotifications::connect() {
  if (bus_) {
    return true;
  }
  if (connectFailed_) {
    return false;
  }
  std::string error;
  bus_ = connectToBus(busAddress_, false, error);
  if (!bus_) {
    connectFailed_ = true;
    log_.write("Notification : no session bus: " + error);
    return false;
  }
  // The filter on the first argument limits this to changes of the notification name.
  ownerSubscription_ = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                          "NameOwnerChanged", "/org/freedesktop/DBus", kName,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, this, nullptr);
  // No sender and no signal name are given, so whatever comes on this path and interface gets
  // through; signalReceived() does the checking.
  signalSubscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, nullptr, kPath, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
  return true;
}

// Available means that a server runs or that the bus can start one. An owner already known answers
// without a call; an empty one, left by ownerChanged(), is asked for again.
bool FreedesktopNotifications::isAvailable() {
  if (!connect()) {
    return false;
  }
  if (owner_ && !owner_->empty()) {
    return true;
  }
  if (GVariant* reply = callNow(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetNameOwner", g_variant_new("(s)", kName), "(s)")) {
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    // signalReceived() ignores signals until owner_ is set, here or by ownerChanged().
    owner_ = owner;
    g_variant_unref(reply);
    return true;
  }
  bool activatable = false;
  if (GVariant* reply = callNow(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "ListActivatableNames", nullptr, "(as)")) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* name = nullptr;
    // The & form borrows each name from the reply, so stopping early leaves no string to free.
    while (!activatable && g_variant_iter_next(names, "&s", &name)) {
      activatable = g_strcmp0(name, kName) == 0;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  return activatable;
}

// Cached until ownerChanged() clears it. When no server is available the empty answer is not
// cached, so the next call looks again.
UserNotificationCapabilities FreedesktopNotifications::capabilities() {
  if (capabilities_) {
    return *capabilities_;
  }
  if (!isAvailable()) {
    return {};
  }
  UserNotificationCapabilities announced;
  GError* error = nullptr;
  // A server that is only activatable starts here, within the bound.
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                  G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  if (!reply) {
    log_.write(std::string("Notification : the notification server gave no capabilities: ") + error->message);
    g_error_free(error);
    // Asked again only when the name changes owner, so a server that cannot
    // start costs one wait, not one per notification.
    capabilities_ = announced;
    return announced;
  }
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const char* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) {
    announced.bodyMarkup = announced.bodyMarkup || g_strcmp0(name, "body-markup") == 0;
    announced.actions = announced.actions || g_strcmp0(name, "actions") == 0;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  // If the call above started the server, the owner change is delivered later through the main
  // context and clears this, so the next use asks once more.
  capabilities_ = announced;
  return announced;
}

// Returns before the server has answered: 0 means that nothing was sent, while a number taken from
// next_ says nothing yet of success. A failure comes later, through notifyAnswered().
uint64_t FreedesktopNotifications::schedule(const UserNotificationRequest& request) {
  if (!connect()) {
    return 0;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const UserNotificationAction& action : request.actions) {
    // Key and label follow each other in one flat array, so two actions make four strings.
    g_variant_builder_add(&actions, "s", action.key.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(request.urgency));
  // Silence wins: a sound name is left out when the sound is suppressed.
  if (request.suppressSound) {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else if (request.soundName) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(request.soundName->c_str()));
  }
  if (request.image) {
    // A picture that imageData() turns down is left out, and the notification goes without it.
    if (GVariant* image = imageData(*request.image)) {
      g_variant_builder_add(&hints, "{sv}", "image-data", image);
    }
  }
  GDBusMessage* message = g_dbus_message_new_method_call(kName, kPath, kInterface, "Notify");
  // g_variant_new() ends both builders and takes their contents, so they need no clearing.
  g_dbus_message_set_body(message, g_variant_new("(susssasa{sv}i)", request.applicationName.c_str(), 0U, "",
                                                 request.summary.c_str(), request.body.c_str(), &actions, &hints, -1));
  const uint64_t notification = next_++;
  tracked_[notification] = Tracked{};
  // Bounds the map. A dropped entry is not reported as closed, and afterwards neither close() nor
  // the server's signals find it.
  while (tracked_.size() > kMaxTracked) {
    tracked_.erase(tracked_.begin());
  }
  // onNotifyReply() takes over the NotifyCall. The cancellable is what lets the destructor cut the
  // reply off.
  g_dbus_connection_send_message_with_reply(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                                            cancellable_, onNotifyReply, new NotifyCall{this, notification});
  g_object_unref(message);
  return notification;
}

// Settles a Notify call. Without a serverId the call failed, and an entry still tracked is dropped
// and reported as closed, so its owner does not go on waiting.
void FreedesktopNotifications::notifyAnswered(uint64_t notification, const std::string& sender,
                                              std::optional<uint32_t> serverId, const std::string& failure) {
  const auto found = tracked_.find(notification);
  if (!serverId) {
    // A run of failures gives one log line; the next success arms the log again.
    if (!loggedFailure_) {
      loggedFailure_ = true;
      log_.write("Notification : the notification server did not show it: " + failure);
    }
    if (found != tracked_.end()) {
      forget(notification, true);
    }
    return;
  }
  loggedFailure_ = false;
  // The bound in schedule() can have dropped the entry before the answer came.
  if (found == tracked_.end()) {
    return;
  }
  found->second.server = sender;
  found->second.serverId = *serverId;
  // close() came before the id was known, so the request goes out now. As in close() itself,
  // closed_ is not called.
  if (found->second.closeAsked) {
    sendClose(found->second);
    tracked_.erase(found);
  }
}

// Goes to the server that gave the id, not to the well-known name: a server that took the name
// over could use the same id for something else. The answer is not waited for.
void FreedesktopNotifications::sendClose(const Tracked& tracked) {
  g_dbus_connection_call(bus_, tracked.server.c_str(), kPath, kInterface, "CloseNotification",
                         g_variant_new("(u)", tracked.serverId), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kQueryTimeoutMs, nullptr, nullptr, nullptr);
}

// Before the reply there is no id to close, so the wish is only noted. Afterwards the entry goes
// at once, and the NotificationClosed that follows finds nothing and is not reported.
void FreedesktopNotifications::close(uint64_t notification) {
  const auto found = tracked_.find(notification);
  if (found == tracked_.end()) {
    return;
  }
  if (found->second.server.empty()) {
    found->second.closeAsked = true;  // closed when Notify has answered
    return;
  }
  sendClose(found->second);
  tracked_.erase(found);
}

// Ids are unique only within one server, so both parts have to match. An entry still waiting for
// its reply has an empty server, which is no sender's name.
std::optional<uint64_t> FreedesktopNotifications::findTracked(const std::string& sender, uint32_t serverId) const {
  for (const auto& [notification, tracked] : tracked_) {
    if (tracked.serverId == serverId && tracked.server == sender) {
      return notification;
    }
  }
  return std::nullopt;
}

// Erases before calling out, so a callback that comes back into this object no longer finds the
// entry.
void FreedesktopNotifications::forget(uint64_t notification, bool report) {
  tracked_.erase(notification);
  if (report && closed_) {
    closed_(notification);
  }
}

// Entries still waiting for a reply have no server yet and stay; notifyAnswered() settles them.
// When ":1.5" gives way to ":1.9", the entries of ":1.5" are reported as closed.
void FreedesktopNotifications::ownerChanged(const std::string& newOwner) {
  owner_ = newOwner;
  capabilities_.reset();
  // The notifications of a server that went away went with it.
  std::vector<uint64_t> gone;
  // Collected first, because forget() erases from the map and would break a loop over it.
  for (const auto& [notification, tracked] : tracked_) {
    if (!tracked.server.empty() && tracked.server != newOwner) {
      gone.push_back(notification);
    }
  }
  for (const uint64_t notification : gone) {
    forget(notification, true);
  }
}

void FreedesktopNotifications::signalReceived(const char* sender, const char* signal, void* parameters) {
  auto* values = static_cast<GVariant*>(parameters);
  if (!sender || !owner_ || *owner_ != sender) {
    return;  // only the name's current owner speaks for the server
  }
  // The type is tested before reading, since g_variant_get() needs a format that fits the value.
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(values, G_VARIANT_TYPE("(us)"))) {
    guint32 serverId = 0;
    const char* key = nullptr;
    g_variant_get(values, "(u&s)", &serverId, &key);
    if (const std::optional<uint64_t> notification = findTracked(sender, serverId); notification && activated_) {
      const std::string action = key;
      // The entry stays tracked, so one notification can report several actions before it is
      // closed.
      activated_({*notification, action == "default" ? 1 : 2, action});
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(values, G_VARIANT_TYPE("(uu)"))) {
    guint32 serverId = 0;
    guint32 reason = 0;
    g_variant_get(values, "(uu)", &serverId, &reason);
    if (const std::optional<uint64_t> notification = findTracked(sender, serverId)) {
      forget(*notification, true);
    }
  }
}

}  // namespace quillet::glib
