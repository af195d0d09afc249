/*
 * Turns bus signals into broadcast notifications. readBusNotification() filters the message, picks
 * one of three readings and passes the arguments to scriptValueOfVariant(), which recurses through
 * recordOfDictionary() and listOfChildren() with a growing depth. A part with no script value is
 * left out and the rest is kept, so a partly readable message still gives a notification.
 * signalOfName() goes the other way, from a notification name to a signal's interface and member.
 */
#include "Platform/glib/BusNotificationReading.h"

#include <gio/gio.h>
#include <string>
#include <utility>

namespace quillet::glib {

namespace {

// Each key and value sits one level below the dictionary. An entry is dropped as a whole when
// either side has no script value.
Record recordOfDictionary(GVariant* dictionary, int depth) {
  Record record;
  const gsize count = g_variant_n_children(dictionary);
  for (gsize i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(dictionary, i);
    GVariant* key = g_variant_get_child_value(entry, 0);
    GVariant* value = g_variant_get_child_value(entry, 1);
    std::optional<ScriptValue> keyValue = scriptValueOfVariant(key, depth + 1);
    std::optional<ScriptValue> converted = scriptValueOfVariant(value, depth + 1);
    if (keyValue && converted) {
      std::string keyText;
      if (const std::string* text = keyValue->textIf()) {
        keyText = *text;
      } else {
        // Record keys are texts here, so a key of another basic type is printed without its type:
        // the uint32 key 7 becomes "7".
        gchar* printed = g_variant_print(key, FALSE);
        keyText = printed;
        g_free(printed);
      }
      record.set(std::move(keyText), std::move(*converted));
    }
    g_variant_unref(value);
    g_variant_unref(key);
    g_variant_unref(entry);
  }
  return record;
}

// Children that have no script value are skipped and later ones move up, so the list can be
// shorter than the container.
List listOfChildren(GVariant* container, int depth) {
  List list;
  const gsize count = g_variant_n_children(container);
  list.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    GVariant* child = g_variant_get_child_value(container, i);
    if (std::optional<ScriptValue> converted = scriptValueOfVariant(child, depth + 1)) {
      list.push_back(std::move(*converted));
    }
    g_variant_unref(child);
  }
  return list;
}

// The signature is checked along with the names because the caller reads exactly three children; a
// PropertiesChanged with other arguments is read like any other signal.
bool isPropertiesChanged(GDBusMessage* message, std::string_view interface, std::string_view member) {
  const gchar* signature = g_dbus_message_get_signature(message);
  return interface == "org.freedesktop.DBus.Properties" && member == "PropertiesChanged" && signature &&
         std::string_view(signature) == "sa{sv}as";
}

}  // namespace

// Every step inward adds one to depth, variants included. Dictionaries of type a{sv} within each
// other cost two steps each, so they sit at 0, 2, 4 and so on; the one at 16 still converts, but
// to an empty record, since its entries would be at 17.
std::optional<ScriptValue> scriptValueOfVariant(GVariant* value, int depth) {
  if (depth > kMaxUserInfoDepth) {
    return std::nullopt;
  }
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return ScriptValue::boolean(g_variant_get_boolean(value) != FALSE);
    case G_VARIANT_CLASS_BYTE:
      return ScriptValue(Number::uint8(g_variant_get_byte(value)));
    case G_VARIANT_CLASS_INT16:
      return ScriptValue(Number::int16(g_variant_get_int16(value)));
    case G_VARIANT_CLASS_UINT16:
      return ScriptValue(Number::uint16(g_variant_get_uint16(value)));
    case G_VARIANT_CLASS_INT32:
      return ScriptValue::int32(g_variant_get_int32(value));
    case G_VARIANT_CLASS_UINT32:
      return ScriptValue(Number::uint32(g_variant_get_uint32(value)));
    case G_VARIANT_CLASS_INT64:
      return ScriptValue::int64(g_variant_get_int64(value));
    case G_VARIANT_CLASS_UINT64:
      return ScriptValue(Number::uint64(g_variant_get_uint64(value)));
    case G_VARIANT_CLASS_DOUBLE:
      return ScriptValue::real(g_variant_get_double(value));
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
      return ScriptValue(std::string(g_variant_get_string(value, nullptr)));
    case G_VARIANT_CLASS_VARIANT: {
      GVariant* inner = g_variant_get_variant(value);
      std::optional<ScriptValue> converted = scriptValueOfVariant(inner, depth + 1);
      g_variant_unref(inner);
      return converted;
    }
    case G_VARIANT_CLASS_MAYBE: {
      GVariant* inner = g_variant_get_maybe(value);
      // An empty maybe holds nothing to convert, so the caller leaves out the entry, child or
      // argument.
      if (!inner) {
        return std::nullopt;
      }
      std::optional<ScriptValue> converted = scriptValueOfVariant(inner, depth + 1);
      g_variant_unref(inner);
      return converted;
    }
    case G_VARIANT_CLASS_ARRAY:
      if (g_variant_type_is_dict_entry(g_variant_type_element(g_variant_get_type(value)))) {
        return ScriptValue(recordOfDictionary(value, depth));
      }
      return ScriptValue(listOfChildren(value, depth));
    case G_VARIANT_CLASS_TUPLE:
      return ScriptValue(listOfChildren(value, depth));
    case G_VARIANT_CLASS_DICT_ENTRY:
    case G_VARIANT_CLASS_HANDLE:
      return std::nullopt;
  }
  return std::nullopt;
}

// The last dot splits the name: "org.example.Player.Changed" gives "org.example.Player" and
// "Changed". GLib's checks then refuse what could not be on the bus; "Player.Changed" gives none,
// since an interface name needs a dot of its own.
std::optional<std::pair<std::string, std::string>> signalOfName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    return std::nullopt;
  }
  std::string interface = name.substr(0, dot);
  std::string member = name.substr(dot + 1);
  if (!g_dbus_is_interface_name(interface.c_str()) || !g_dbus_is_member_name(member.c_str())) {
    return std::nullopt;
  }
  return std::make_pair(std::move(interface), std::move(member));
}

// The names, the path and the body are borrowed from the message and are not released here;
// children taken from the body are new references and are.
std::optional<DistributedNotification> readBusNotification(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
      g_dbus_message_get_destination(message) != nullptr) {
    return std::nullopt;
  }
  const gchar* interfaceName = g_dbus_message_get_interface(message);
  const gchar* memberName = g_dbus_message_get_member(message);
  const gchar* path = g_dbus_message_get_path(message);
  if (!interfaceName || !memberName) {
    return std::nullopt;
  }
  const std::string_view interface(interfaceName);
  const std::string_view member(memberName);
  GVariant* body = g_dbus_message_get_body(message);

  DistributedNotification notification;
  // A Posted signal with a body of another type, or with an empty name, is not refused: it falls
  // through and reads as an ordinary signal, with its arguments as arg0, arg1 and so on.
  if (interface == kPostedInterface && member == kPostedMember && body &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(ssa{sv})"))) {
    const gchar* name = nullptr;
    const gchar* object = nullptr;
    GVariant* userInfo = nullptr;
    // The & strings point into body and are copied below; @ gives a new reference to the
    // dictionary, which both ways out have to release.
    g_variant_get(body, "(&s&s@a{sv})", &name, &object, &userInfo);
    if (*name != '\0') {
      notification.name = name;
      if (*object != '\0') {
        notification.object = object;
      }
      if (std::optional<ScriptValue> converted = scriptValueOfVariant(userInfo, 0);
          converted && converted->recordIf()) {
        notification.userInfo = *converted->recordIf();
      }
      g_variant_unref(userInfo);
      return notification;
    }
    g_variant_unref(userInfo);
  }

  notification.name = std::string(interface) + "." + std::string(member);
  if (path) {
    notification.object = path;
  }
  if (!body) {
    return notification;
  }
  if (isPropertiesChanged(message, interface, member)) {
    static constexpr const char* kNames[] = {"interface", "changed", "invalidated"};
    for (gsize i = 0; i < 3; ++i) {
      GVariant* child = g_variant_get_child_value(body, i);
      // Starts at depth 1, as the body around the arguments counts as level 0.
      if (std::optional<ScriptValue> converted = scriptValueOfVariant(child, 1)) {
        notification.userInfo.set(std::string(kNames[i]), std::move(*converted));
      }
      g_variant_unref(child);
    }
    return notification;
  }
  const gsize count = g_variant_n_children(body);
  for (gsize i = 0; i < count; ++i) {
    GVariant* child = g_variant_get_child_value(body, i);
    if (std::optional<ScriptValue> converted = scriptValueOfVariant(child, 1)) {
      // The number is the argument's place in the body, so one that is left out leaves a gap: with
      // no value for the second of three, arg0 and arg2 remain.
      notification.userInfo.set("arg" + std::to_string(i), std::move(*converted));
    }
    g_variant_unref(child);
  }
  return notification;
}

}  // namespace quillet::glib
