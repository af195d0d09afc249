/*
 * Turns a D-Bus signal into a notification and a notification into printed text. A message is
 * first tried as a posted notification, whose arguments carry the name, object and user
 * information directly; if it is not one, or its name is empty, the same message is described by
 * its interface, member, path and arguments. Each notification holds its own reference to its user
 * information, so it can outlive the message. The repeat key and the printed entry are both
 * derived from the finished notification.
 */
#include "Harkwell/Notification.h"

namespace quillet::harkwell {

namespace {

constexpr std::string_view kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr std::string_view kPropertiesChangedMember = "PropertiesChanged";
constexpr std::string_view kPropertiesChangedSignature = "(sa{sv}as)";
constexpr const char* kPropertiesChangedKeys[] = {"interface", "changed", "invalidated"};

// GLib returns null for a missing header field, and a string_view must not be built from a null
// pointer.
std::string_view orEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

bool hasType(GVariant* body, std::string_view signature) {
  return body != nullptr && std::string_view(g_variant_get_type_string(body)) == signature;
}

// The variant wrapper takes its own reference to value and the builder takes over the new entry,
// so the caller still has to release the reference it holds.
void addEntry(GVariantBuilder* builder, const char* key, GVariant* value) {
  g_variant_builder_add_value(builder,
                              g_variant_new_dict_entry(g_variant_new_string(key), g_variant_new_variant(value)));
}

// The arguments as a record: under "arg0", "arg1", ..., or under the given names.
VariantPtr argumentRecord(GVariant* body, const char* const* names) {
  if (!g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE)) {
    // A message body is a tuple; anything else is taken as one argument rather than trusted.
    GVariantBuilder single;
    g_variant_builder_init(&single, G_VARIANT_TYPE_VARDICT);
    addEntry(&single, "arg0", body);
    return sinkVariant(g_variant_builder_end(&single));
  }
  const gsize count = g_variant_n_children(body);
  // A signal without arguments gets null rather than an empty record, so it reads as having no
  // user information.
  if (count == 0) {
    return nullptr;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (gsize i = 0; i < count; ++i) {
    GVariant* argument = g_variant_get_child_value(body, i);
    if (names != nullptr) {
      // The index is not checked against names, so a caller that passes names must first make sure
      // the tuple has no more children than there are names.
      addEntry(&builder, names[i], argument);
    } else {
      const std::string key = "arg" + std::to_string(i);
      addEntry(&builder, key.c_str(), argument);
    }
    g_variant_unref(argument);
  }
  return sinkVariant(g_variant_builder_end(&builder));
}

// The caller must have checked the body against kPostedSignature: the children are fetched by
// position, the first two as strings and the third as a container.
std::optional<Notification> postedNotification(GVariant* body) {
  gsize nameLength = 0;
  gsize objectLength = 0;
  GVariant* nameValue = g_variant_get_child_value(body, 0);
  GVariant* objectValue = g_variant_get_child_value(body, 1);
  Notification notification;
  const char* name = g_variant_get_string(nameValue, &nameLength);
  notification.name.assign(name, nameLength);
  const char* object = g_variant_get_string(objectValue, &objectLength);
  // D-Bus has no null string, so an empty object text stands for no object.
  if (objectLength > 0) {
    notification.object.emplace(object, objectLength);
  }
  g_variant_unref(objectValue);
  g_variant_unref(nameValue);
  if (notification.name.empty()) {
    return std::nullopt;  // a nameless notification cannot be observed; show the raw signal instead
  }
  GVariant* userInfo = g_variant_get_child_value(body, 2);
  if (g_variant_n_children(userInfo) > 0) {
    // The reference from g_variant_get_child_value() passes to the notification here; the other
    // branch releases it.
    notification.userInfo.reset(userInfo);
  } else {
    g_variant_unref(userInfo);
  }
  return notification;
}

}  // namespace

std::optional<Notification> notificationFromMessage(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
      g_dbus_message_get_destination(message) != nullptr) {
    return std::nullopt;
  }
  const std::string_view interface = orEmpty(g_dbus_message_get_interface(message));
  const std::string_view member = orEmpty(g_dbus_message_get_member(message));
  GVariant* body = g_dbus_message_get_body(message);

  if (interface == kPostedInterface && member == kPostedMember && hasType(body, kPostedSignature)) {
    if (auto posted = postedNotification(body)) {
      return posted;
    }
  }

  Notification notification;
  notification.name.reserve(interface.size() + 1 + member.size());
  // For interface "org.example.Player" and member "Started" the name becomes
  // "org.example.Player.Started"; the 1 reserved above is for the dot.
  notification.name.append(interface).append(".").append(member);
  if (const char* path = g_dbus_message_get_path(message)) {
    notification.object.emplace(path);
  }
  if (body != nullptr) {
    // The signature is checked along with the names because the three fixed keys fit only a body
    // with those three arguments. A signal of the same name with another body gets "arg0", "arg1"
    // and so on.
    const bool propertiesChanged = interface == kPropertiesInterface && member == kPropertiesChangedMember &&
                                   hasType(body, kPropertiesChangedSignature);
    notification.userInfo = argumentRecord(body, propertiesChanged ? kPropertiesChangedKeys : nullptr);
  }
  return notification;
}

std::string notificationKey(const Notification& notification) {
  return notification.object ? notification.name + *notification.object : notification.name;
}

std::string entryText(const Notification& notification, const TextFormLimits& limits) {
  std::string entry = "name: ";
  entry += plainText(notification.name, limits);
  entry += "\nobject: ";
  entry += notification.object ? plainText(*notification.object, limits) : std::string(kNoneText);
  entry += "\nuserInfo: ";
  entry += describeValue(notification.userInfo.get(), limits);
  entry += "\n\n--\n\n";
  return entry;
}

}  // namespace quillet::harkwell
