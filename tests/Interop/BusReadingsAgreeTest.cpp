// Harkwell and the host read broadcast notifications each with code of its
// own; fed the same signals, both must give the same name, object and user
// information, so that a name Harkwell prints is a name a script observes.
#include <gio/gio.h>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Harkwell/Notification.h"
#include "Platform/glib/BusNotificationReading.h"

namespace quillet {
namespace {

/// Whether a bus value and a script value hold the same thing: variants are
/// looked through, dictionaries are records, arrays and tuples are lists.
bool sameValue(GVariant* bus, const ScriptValue& value, std::string& why) {
  // Unwrapping comes first and repeats through the recursion, so the type checks below never meet
  // a variant. The inner value is a new reference and has to be released.
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(bus);
    const bool same = sameValue(inner, value, why);
    g_variant_unref(inner);
    return same;
  }
  gchar* printed = g_variant_print(bus, TRUE);
  const std::string busText = printed;
  g_free(printed);
  // Returns false so that it can end a conditional expression. Outer levels pass a false on
  // without calling it, so why keeps the innermost difference rather than the whole dictionary.
  auto differ = [&](const std::string& what) {
    why = what + " for " + busText;
    return false;
  };
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(bus, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(bus, G_VARIANT_TYPE_SIGNATURE)) {
    // The three string-like bus types all have to arrive as plain text. textIf() is tested before
    // it is dereferenced, as it gives null for a value of another kind.
    return value.textIf() && *value.textIf() == g_variant_get_string(bus, nullptr) ? true : differ("another text");
  }
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_BOOLEAN)) {
    const Number* n = value.numberIf();
    // A truth value has to arrive as a number, 1 for true and 0 for false.
    return n && n->toInt64() == (g_variant_get_boolean(bus) ? 1 : 0) ? true : differ("another truth value");
  }
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_DOUBLE)) {
    const Number* n = value.numberIf();
    return n && n->toDouble() == g_variant_get_double(bus) ? true : differ("another real");
  }
  // Compared unsigned, because a value such as 18446744073709551615 does not fit into an int64;
  // the narrower integers below all do.
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_UINT64)) {
    const Number* n = value.numberIf();
    return n && n->toUInt64() == g_variant_get_uint64(bus) ? true : differ("another number");
  }
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_INT64)) {
    const Number* n = value.numberIf();
    return n && n->toInt64() == g_variant_get_int64(bus) ? true : differ("another number");
  }
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_INT32)) {
    const Number* n = value.numberIf();
    return n && n->toInt64() == g_variant_get_int32(bus) ? true : differ("another number");
  }
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_UINT32)) {
    const Number* n = value.numberIf();
    return n && n->toInt64() == g_variant_get_uint32(bus) ? true : differ("another number");
  }
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_BYTE)) {
    const Number* n = value.numberIf();
    return n && n->toInt64() == g_variant_get_byte(bus) ? true : differ("another number");
  }
  // Has to come before the container check: a dictionary is an array of entries to GVariant and
  // would otherwise be compared with a list.
  if (g_variant_is_of_type(bus, G_VARIANT_TYPE_DICTIONARY)) {
    const Record* record = value.recordIf();
    // With equal counts and distinct bus keys, finding each bus key in the record also proves that
    // the record holds no extra ones.
    if (!record || record->size() != g_variant_n_children(bus)) {
      return differ("not a record of as many entries");
    }
    for (gsize i = 0; i < g_variant_n_children(bus); ++i) {
      GVariant* entry = g_variant_get_child_value(bus, i);
      GVariant* key = g_variant_get_child_value(entry, 0);
      GVariant* item = g_variant_get_child_value(entry, 1);
      // Reads the key as a string, so dictionaries in the table need string keys.
      const ScriptValue* found = record->find(std::string(g_variant_get_string(key, nullptr)));
      const bool same = found && sameValue(item, *found, why);
      g_variant_unref(item);
      g_variant_unref(key);
      g_variant_unref(entry);
      if (!same) {
        // A found but different item has already set why in the recursive call; only a missing key
        // still needs its message.
        return found ? false : differ("a missing key");
      }
    }
    return true;
  }
  // Covers arrays and tuples alike, item by item, so the order counts here, unlike for records.
  if (g_variant_is_container(bus)) {
    const List* list = value.listIf();
    if (!list || list->size() != g_variant_n_children(bus)) {
      return differ("not a list of as many items");
    }
    for (gsize i = 0; i < list->size(); ++i) {
      GVariant* item = g_variant_get_child_value(bus, i);
      const bool same = sameValue(item, (*list)[i], why);
      g_variant_unref(item);
      if (!same) {
        return false;
      }
    }
    return true;
  }
  // Reached by types without a branch above, such as int16 or handle. A new row that uses one
  // fails here until a comparison is added.
  return differ("a kind the table does not use");
}

// One signal as the bus would deliver it. A row that leaves destination out is a broadcast.
struct SignalCase {
  const char* what;
  const char* path;
  const char* interface;
  const char* member;
  const char* body;  // the arguments' tuple as GVariant text; null for none
  const char* destination = nullptr;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.what; }

class BusReadingsAgree : public ::testing::TestWithParam<SignalCase> {};

TEST_P(BusReadingsAgree, HarkwellAndTheHostReadTheSameNotification) {
  const SignalCase& c = GetParam();
  GDBusMessage* message = g_dbus_message_new_signal(c.path, c.interface, c.member);
  if (c.body) {
    // g_variant_new_parsed ends the program on malformed text instead of returning an error, so a
    // mistake in a row stops the whole run. The message takes over the floating body.
    g_dbus_message_set_body(message, g_variant_new_parsed(c.body));
  }
  if (c.destination) {
    g_dbus_message_set_destination(message, c.destination);
  }
  // Both readers get the same message, and their results are compared only after it is released,
  // so neither may point into it.
  const std::optional<harkwell::Notification> seen = harkwell::notificationFromMessage(message);
  const std::optional<DistributedNotification> read = glib::readBusNotification(message);
  g_object_unref(message);
  // Agreeing also means turning down the same signals: if both give nothing the case passes, and
  // this test does not say which rows those are.
  ASSERT_EQ(seen.has_value(), read.has_value());
  if (!seen) {
    return;
  }
  EXPECT_EQ(seen->name, read->name);
  EXPECT_EQ(seen->object, read->object);
  // Harkwell may leave the user information null where the host has an empty record; the two count
  // as equal.
  if (!seen->userInfo) {
    EXPECT_TRUE(read->userInfo.empty());
  } else {
    std::string why;
    EXPECT_TRUE(sameValue(seen->userInfo.get(), ScriptValue(read->userInfo), why)) << why;
  }
}

constexpr const char* kPath = "/org/quillet/DistributedNotification";
constexpr const char* kInterface = "org.quillet.DistributedNotification";

// Empty containers need a type prefix such as @a{sv}, since the parser cannot infer one, and the
// comma in ('only a name',) makes it a tuple of one. The last row names a unique bus name as its
// destination and so is no broadcast.
INSTANTIATE_TEST_SUITE_P(
    Signals, BusReadingsAgree,
    ::testing::Values(
        SignalCase{"Posted", kPath, kInterface, "Posted", "('com.example.Done', 'job 7', {'count': <3>})"},
        SignalCase{"Posted without object or information", kPath, kInterface, "Posted",
                   "('com.example.Tick', '', @a{sv} {})"},
        SignalCase{"Posted from another path", "/elsewhere", kInterface, "Posted", "('n', 'o', {'who': <'me'>})"},
        SignalCase{"Posted with nested values", kPath, kInterface, "Posted",
                   "('deep', '', {'list': <['a', 'b']>, 'rec': <{'x': <int64 -1>}>, 'flag': <true>, 'r': <0.5>, "
                   "'big': <uint64 18446744073709551615>, 'byte': <byte 7>, 'path': <objectpath '/a/b'>})"},
        SignalCase{"Posted with an empty name", kPath, kInterface, "Posted", "('', 'o', @a{sv} {})"},
        SignalCase{"Posted with other arguments", kPath, kInterface, "Posted", "('only a name',)"},
        SignalCase{"Another signal", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked",
                   "(int64 1234,)"},
        SignalCase{"A signal without arguments", "/a", "com.example.Iface", "Ping", nullptr},
        SignalCase{"A signal of several arguments", "/a", "com.example.Iface", "Many",
                   "('t', uint32 2, [1, 2], (3, 'x'))"},
        SignalCase{"PropertiesChanged", "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                   "PropertiesChanged", "('org.mpris.MediaPlayer2.Player', {'Volume': <0.5>}, @as [])"},
        SignalCase{"PropertiesChanged of other types", "/p", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                   "('i', 'not a dictionary', ['x'])"},
        SignalCase{"A signal to one destination", kPath, kInterface, "Posted", "('n', '', @a{sv} {})", ":1.5"}),
    [](const ::testing::TestParamInfo<SignalCase>& row) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "Another
      // signal" becomes Another_signal. The names also have to differ, so two rows must not have
      // descriptions that become the same here.
      std::string name;
      for (const char* p = row.param.what; *p; ++p) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

}  // namespace
}  // namespace quillet
