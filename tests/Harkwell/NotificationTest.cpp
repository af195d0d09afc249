/*
 * Turns D-Bus messages built in memory into notifications, and notifications into keys and printed
 * entries, comparing each result with exact text. No bus or main loop is involved. A table of
 * cases covers the mapping: a well-formed Posted signal supplies its own name, object and
 * dictionary, while other broadcast signals are described by interface, member, path and
 * arguments. The remaining tests cover argument order, messages that must be ignored, the key and
 * the entry format, some of them on notifications filled in by hand.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Harkwell/Notification.h"

namespace quillet::harkwell {
namespace {

// Builds an unsent signal. `body` is GVariant text and must be a tuple, as D-Bus bodies are; a
// single argument therefore needs its comma, as in "(5,)". GLib aborts on text it cannot parse and
// reads `%` as a format placeholder, so bodies must be valid and free of `%`.
ObjectPtr<GDBusMessage> signal(const char* path, const char* interface, const char* member, const char* body) {
  ObjectPtr<GDBusMessage> message(g_dbus_message_new_signal(path, interface, member));
  if (body != nullptr) {
    // The new variant has a floating reference, which the message takes over; there is nothing to
    // release here.
    g_dbus_message_set_body(message.get(), g_variant_new_parsed(body));
  }
  return message;
}

// Missing user information is a null pointer here, which the cases expect to be described as
// "(null)".
std::string userInfoText(const Notification& notification) { return describeValue(notification.userInfo.get()); }

// Holds bare pointers, so cases should be made from string literals, which outlive the test run.
struct MappingCase {
  const char* what;
  const char* path;
  const char* interface;
  const char* member;
  const char* body;  // GVariant text of the arguments' tuple; null for none
  const char* name;
  const char* object;  // null: none
  const char* userInfo;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MappingCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.what; }

class NotificationMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(NotificationMappingTest, ReadsNameObjectAndUserInfo) {
  const MappingCase& c = GetParam();
  auto message = signal(c.path, c.interface, c.member, c.body);
  std::optional<Notification> notification = notificationFromMessage(message.get());
  // Must be an assertion that stops the test: the lines below dereference the optional.
  ASSERT_TRUE(notification) << c.what;
  EXPECT_EQ(notification->name, c.name) << c.what;
  if (c.object != nullptr) {
    // An absent object and an empty one are different results: null in the table requires an empty
    // optional, not an empty string.
    EXPECT_EQ(notification->object, std::optional<std::string>(c.object)) << c.what;
  } else {
    EXPECT_FALSE(notification->object) << c.what;
  }
  EXPECT_EQ(userInfoText(*notification), c.userInfo) << c.what;
}

// Path, interface and member, in the order in which signal() takes them.
constexpr const char* kPosted[] = {"/org/quillet/DistributedNotification", "org.quillet.DistributedNotification",
                                   "Posted"};

// The cases come in near pairs that fix what decides the mapping. Posted counts as such by
// interface, member, argument types and a non-empty name, whatever its path: "(5,)" or an empty
// name falls back to the plain form, with interface.member as the name, the path as the object and
// arg0, arg1 and so on. PropertiesChanged gets its named fields only with both the standard
// interface and the expected types. Empty containers carry a type, as in `@a{sv} {}`, because
// GVariant cannot infer one.
INSTANTIATE_TEST_SUITE_P(
    Signals, NotificationMappingTest,
    ::testing::Values(
        MappingCase{"Posted carries its own name, object and dictionary", kPosted[0], kPosted[1], kPosted[2],
                    "('com.example.Done', 'job 7', {'count': <3>})", "com.example.Done", "job 7",
                    "{\n    count = 3;\n}"},
        MappingCase{"Posted with an empty object has none", kPosted[0], kPosted[1], kPosted[2],
                    "('com.example.Done', '', {'count': <3>})", "com.example.Done", nullptr, "{\n    count = 3;\n}"},
        MappingCase{"Posted with an empty dictionary has no user information", kPosted[0], kPosted[1], kPosted[2],
                    "('com.example.Done', 'o', @a{sv} {})", "com.example.Done", "o", "(null)"},
        MappingCase{"Posted from another path is still Posted", "/elsewhere", kPosted[1], kPosted[2],
                    "('com.example.Done', '', @a{sv} {})", "com.example.Done", nullptr, "(null)"},
        MappingCase{"Posted without a name is shown as the signal it is", kPosted[0], kPosted[1], kPosted[2],
                    "('', 'o', @a{sv} {})", "org.quillet.DistributedNotification.Posted",
                    "/org/quillet/DistributedNotification",
                    "{\n    arg0 = \"\";\n    arg1 = \"o\";\n    arg2 = {};\n}"},
        MappingCase{"Posted with other argument types is shown as the signal it is", kPosted[0], kPosted[1], kPosted[2],
                    "(5,)", "org.quillet.DistributedNotification.Posted", "/org/quillet/DistributedNotification",
                    "{\n    arg0 = 5;\n}"},
        MappingCase{"a plain signal: interface.member, its path, its arguments", "/org/mpris/MediaPlayer2",
                    "org.mpris.MediaPlayer2.Player", "Seeked", "(int64 1234, 'x')",
                    "org.mpris.MediaPlayer2.Player.Seeked", "/org/mpris/MediaPlayer2",
                    "{\n    arg0 = 1234;\n    arg1 = \"x\";\n}"},
        MappingCase{"a signal without arguments has no user information", "/a", "org.example.Iface", "Ping", nullptr,
                    "org.example.Iface.Ping", "/a", "(null)"},
        MappingCase{"PropertiesChanged gives interface, changed and invalidated", "/org/example/Player",
                    "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    "('org.example.Player', {'Volume': <0.5>}, ['Title'])",
                    "org.freedesktop.DBus.Properties.PropertiesChanged", "/org/example/Player",
                    "{\n    interface = \"org.example.Player\";\n    changed = {\n        Volume = 0.5;\n    };\n"
                    "    invalidated = (\n        \"Title\"\n    );\n}"},
        MappingCase{"PropertiesChanged with other argument types keeps numbered arguments", "/p",
                    "org.freedesktop.DBus.Properties", "PropertiesChanged", "('org.example.Player',)",
                    "org.freedesktop.DBus.Properties.PropertiesChanged", "/p",
                    "{\n    arg0 = \"org.example.Player\";\n}"},
        MappingCase{"the same argument types on another interface keep numbered arguments", "/p", "org.example.Other",
                    "PropertiesChanged", "('i', @a{sv} {}, @as [])", "org.example.Other.PropertiesChanged", "/p",
                    "{\n    arg0 = \"i\";\n    arg1 = {};\n    arg2 = ();\n}"}));

// Eleven arguments are the fewest that show the difference: sorted as text, "arg10" would come
// before "arg9".
TEST(NotificationMapping, NumbersArgumentsInOrderPastTen) {
  auto message = signal("/a", "org.example.Iface", "Many", "(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)");
  std::optional<Notification> notification = notificationFromMessage(message.get());
  ASSERT_TRUE(notification);
  const std::string text = userInfoText(*notification);
  EXPECT_LT(text.find("arg9 = 9;"), text.find("arg10 = 10;")) << text;
}

TEST(NotificationMapping, IgnoresWhatIsNotABroadcastSignal) {
  auto unicast = signal("/a", "org.example.Iface", "Direct", "(1,)");
  // The destination is what makes this signal unicast; without it, the message would be an
  // ordinary broadcast and would be mapped.
  g_dbus_message_set_destination(unicast.get(), ":1.42");
  EXPECT_FALSE(notificationFromMessage(unicast.get()));

  ObjectPtr<GDBusMessage> call(g_dbus_message_new_method_call("org.example", "/a", "org.example.Iface", "Call"));
  EXPECT_FALSE(notificationFromMessage(call.get()));
}

TEST(NotificationKey, IsTheNameFollowedDirectlyByTheObject) {
  Notification withObject{"com.example.Done", std::string("job 7"), nullptr};
  Notification withoutObject{"com.example.Done", std::nullopt, nullptr};
  EXPECT_EQ(notificationKey(withObject), "com.example.Donejob 7");
  EXPECT_EQ(notificationKey(withoutObject), "com.example.Done");
}

TEST(EntryText, FollowsTheEntryFormat) {
  // Takes the whole path from message to text. The string value comes out in quotes, and the entry
  // ends with a blank line, the dashes and another blank line.
  auto message = signal(kPosted[0], kPosted[1], kPosted[2], "('com.example.Done', 'job 7', {'who': <'me'>})");
  std::optional<Notification> notification = notificationFromMessage(message.get());
  ASSERT_TRUE(notification);
  EXPECT_EQ(entryText(*notification),
            "name: com.example.Done\nobject: job 7\nuserInfo: {\n    who = \"me\";\n}\n\n--\n\n");
}

TEST(EntryText, PrintsTheTextForNoneForAnAbsentObjectAndUserInfo) {
  Notification bare{"com.example.Bare", std::nullopt, nullptr};
  EXPECT_EQ(entryText(bare), "name: com.example.Bare\nobject: (null)\nuserInfo: (null)\n\n--\n\n");
}

TEST(EntryText, KeepsAForgedEntryOnOneLine) {
  // A name cannot start a fake entry of its own: its line breaks are shown escaped.
  Notification forged{"a\n\n--\n\nname: b", std::nullopt, nullptr};
  // Each line break in the name comes out as a backslash and an "n", so the separator stands in
  // the text once, at the real end, and a count of entries gives 1.
  EXPECT_EQ(entryText(forged), "name: a\\n\\n--\\n\\nname: b\nobject: (null)\nuserInfo: (null)\n\n--\n\n");
}

}  // namespace
}  // namespace quillet::harkwell
