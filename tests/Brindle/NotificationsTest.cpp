// User notifications on the sim servers: the order of the two services and
// its one-way switch, what each service is given, the delivery delay, the
// sound names, the Growl registration, and what a click does.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/Notifications.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::textRecord;
using test::texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Fixture that sends the script command for a user notification, moves the sim clock past the
// delivery delay, and then looks at what the desktop server or Growl received. Clicks are played
// back through the sim servers, and their effects show up in the trace of handler calls and in the
// list of workspace actions.
class NotificationsTest : public test::FakeHostTest {
 protected:
  NotificationsTest() : FakeHostTest("Notifier", "-- main\n") {
    sim_.trace.recordCalls = true;
    // Growl registers under this name; one test clears it to see the fallback.
    sim_.workspace.current.localizedName = "Notifier";
  }

  // Only sends the command. Nothing is shown until the run loop advances, which lets tests look at
  // deliveries that are still pending.
  void post(const ScriptValue& parameter) {
    test::sendCommand(events_, FourCharCode::fromString("Post").value(), FourCharCode::fromString("Noti").value(),
                      parameter);
  }
  /// Posts and lets the delivery delay pass.
  void postAndDeliver(const Record& record) {
    post(ScriptValue(record));
    // Ten seconds, far beyond the default tenth of a second, so a record without its own delay is
    // delivered by the time this returns.
    sim_.runLoop.advance(10);
  }
  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }

  Notifications& notifications() { return delegate_->notifications(); }
  // Needs at least one shown notification. Call it again after each delivery, since the last entry
  // is then another one.
  const UserNotificationRequest& lastShown() { return sim_.userNotifications.shown.back().request; }
};

TEST_F(NotificationsTest, ByDefaultTheDesktopServerShowsItAndGrowlOnlyWhenItIsMissing) {
  postAndDeliver(textRecord({{"title", ScriptValue("Hello")}}));
  ASSERT_EQ(sim_.userNotifications.shown.size(), 1U);
  EXPECT_EQ(lastShown().summary, "Hello");
  EXPECT_THAT(sim_.growl.posted, IsEmpty());

  // The server goes away between two posts, so the choice of service has to be made anew for each
  // notification and not once at the start.
  sim_.userNotifications.available = false;
  postAndDeliver(textRecord({{"title", ScriptValue("Again")}}));
  EXPECT_EQ(sim_.userNotifications.shown.size(), 1U);
  ASSERT_EQ(sim_.growl.posted.size(), 1U);
  EXPECT_EQ(sim_.growl.posted[0].notification.title, "Again");
}

TEST_F(NotificationsTest, GrowlFirstStaysOnAndARecordForTheDesktopServerStillReachesIt) {
  // The value is compared with its case, unlike the keys, so "growl" leaves the desktop server
  // first.
  apply(textRecord({{"notificationpriority", ScriptValue("growl")}}));
  postAndDeliver(textRecord({{"title", ScriptValue("one")}}));
  EXPECT_EQ(sim_.userNotifications.shown.size(), 1U) << "only \"Growl\" exactly puts Growl first";

  apply(textRecord({{"notificationpriority", ScriptValue("Growl")}}));
  // Comes after "Growl" and would switch back if the setting worked both ways; the next
  // notification still goes to Growl.
  apply(textRecord({{"notificationpriority", ScriptValue("UserNotification")}}));
  postAndDeliver(textRecord({{"title", ScriptValue("two")}}));
  EXPECT_EQ(sim_.userNotifications.shown.size(), 1U);
  ASSERT_EQ(sim_.growl.posted.size(), 1U) << "no value turns Growl-first off";

  // The type in the record applies to this notification alone and overrides the order of the
  // services.
  postAndDeliver(
      textRecord({{"title", ScriptValue("three")}, {"postnotificationtype", ScriptValue("UserNotification")}}));
  EXPECT_EQ(sim_.growl.posted.size(), 1U);
  ASSERT_EQ(sim_.userNotifications.shown.size(), 2U);
  EXPECT_EQ(lastShown().summary, "three");
}

TEST_F(NotificationsTest, ADeliveryTypeNeitherServiceKnowsShowsNothing) {
  // The first two differ from the known types in case only, and the empty text does not count as
  // an absent type. There is no fallback to the default service for any of them.
  for (const char* type : {"growl", "usernotification", "Other", ""}) {
    postAndDeliver(textRecord({{"title", ScriptValue("x")}, {"postnotificationtype", ScriptValue(type)}}));
  }
  postAndDeliver(textRecord({{"postnotificationtype", ScriptValue::int32(1)}}));
  EXPECT_THAT(sim_.userNotifications.shown, IsEmpty());
  EXPECT_THAT(sim_.growl.posted, IsEmpty());
  // Growl is not even registered, so the type is turned down before that service is touched.
  EXPECT_THAT(sim_.growl.registrations, IsEmpty());
}

TEST_F(NotificationsTest, NotARecordDoesNothing) {
  // A text is not taken as a title, nor a list as a set of fields: without a record there is
  // nothing to deliver.
  post(ScriptValue("title"));
  post(ScriptValue(texts({"a", "b"})));
  sim_.runLoop.advance(10);
  EXPECT_THAT(sim_.userNotifications.shown, IsEmpty());
  EXPECT_THAT(sim_.growl.posted, IsEmpty());
}

TEST_F(NotificationsTest, GrowlDescriptionRules) {
  struct Case {
    Record record;
    std::string description;
  } cases[] = {
      {textRecord({{"subtitle", ScriptValue("A")}, {"informativetext", ScriptValue("B")}}), "A\nB"},
      {textRecord({{"informativetext", ScriptValue("B")}}), "B"},
      {textRecord({{"subtitle", ScriptValue("A")}}), "A"},
      {textRecord({{"Description", ScriptValue("D")}, {"subtitle", ScriptValue("A")}}), "D"},
      {textRecord({}), ""},
  };
  for (Case& c : cases) {
    // Sends each case to Growl. The loop variable is a plain reference because the record is
    // changed here, and the mixed-case key works like the lower-case one used elsewhere.
    c.record.set(RecordKey("PostNotificationType"), ScriptValue("Growl"));
    postAndDeliver(c.record);
    ASSERT_FALSE(sim_.growl.posted.empty());
    EXPECT_EQ(sim_.growl.posted.back().notification.description, c.description);
    EXPECT_EQ(sim_.growl.posted.back().notification.title, "") << "no title gives the empty text";
  }
}

TEST_F(NotificationsTest, GrowlIsRegisteredOnceWithTheFirstNames) {
  postAndDeliver(textRecord({{"postnotificationtype", ScriptValue("Growl")},
                             {"notificationnamelist", ScriptValue(texts({"Done", "Failed"}))},
                             {"notificationname", ScriptValue("Done")},
                             {"identifier", ScriptValue("job-1")},
                             {"sticky", ScriptValue("1")}}));
  // Its list comes too late: registration happened with the first notification, so "Other" is not
  // registered, though the notification itself is still posted.
  postAndDeliver(textRecord(
      {{"postnotificationtype", ScriptValue("Growl")}, {"notificationnamelist", ScriptValue(texts({"Other"}))}}));
  ASSERT_EQ(sim_.growl.registrations.size(), 1U);
  EXPECT_EQ(sim_.growl.registrations[0].applicationName, "Notifier");
  EXPECT_THAT(sim_.growl.registrations[0].notificationNames, ElementsAre("Done", "Failed"));
  ASSERT_EQ(sim_.growl.posted.size(), 2U);
  const GrowlNotification& first = sim_.growl.posted[0].notification;
  EXPECT_EQ(first.notificationName, "Done");
  EXPECT_EQ(first.identifier, "job-1");
  // The record gave the text "1", so stickiness is read from text as well as from a true boolean
  // value.
  EXPECT_TRUE(first.sticky);
  EXPECT_EQ(first.priority, 0);
  const GrowlNotification& second = sim_.growl.posted[1].notification;
  // Without a name of its own the notification goes out as "Message", even though the registration
  // above lists only Done and Failed.
  EXPECT_EQ(second.notificationName, "Message");
  EXPECT_EQ(second.identifier, std::nullopt);
  EXPECT_FALSE(second.sticky);
}

TEST_F(NotificationsTest, GrowlRegistersMessageAndTheBundleNameWithoutALocalizedName) {
  // With the localized name gone, the application name has to come from the bundle. The fixture
  // gives both the same text, so the expected name does not change.
  sim_.workspace.current.localizedName.reset();
  postAndDeliver(textRecord({{"postnotificationtype", ScriptValue("Growl")}}));
  ASSERT_EQ(sim_.growl.registrations.size(), 1U);
  EXPECT_EQ(sim_.growl.registrations[0].applicationName, "Notifier");
  EXPECT_THAT(sim_.growl.registrations[0].notificationNames, ElementsAre("Message"));
}

TEST_F(NotificationsTest, GrowlGetsTheImageAsPngAndAnImageThatCannotBeLoadedIsDropped) {
  const std::string picture = dir_.path() + "/picture.png";
  // Twice as wide as high and larger than the limit, so both the shrinking and the kept
  // proportions can be checked: 600 becomes 256, and 300 * 256 / 600 is 128.
  test::writePNG(picture, 600, 300);
  postAndDeliver(textRecord({{"postnotificationtype", ScriptValue("Growl")}, {"image", ScriptValue(picture)}}));
  // The file does not exist. The notification must still be posted, just with an empty picture.
  postAndDeliver(
      textRecord({{"postnotificationtype", ScriptValue("Growl")}, {"image", ScriptValue(dir_.path() + "/none.png")}}));
  ASSERT_EQ(sim_.growl.posted.size(), 2U);
  const std::vector<uint8_t>& png = sim_.growl.posted[0].notification.picturePNG;
  ASSERT_FALSE(png.empty());
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  // Closing tells the loader that the data is complete; it fails if the PNG was cut short.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The pixbuf belongs to the loader, so its size and pixels have to be read before the loader is
  // released below.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  EXPECT_EQ(gdk_pixbuf_get_width(decoded), 256) << "shrunk to 256 on the longer side";
  EXPECT_EQ(gdk_pixbuf_get_height(decoded), 128);
  const guchar* pixels = gdk_pixbuf_get_pixels(decoded);
  // The first two bytes are the red and green of the top left pixel, which shows that the
  // picture's colours survived and not just its size.
  EXPECT_EQ(pixels[0], 0xff);
  EXPECT_EQ(pixels[1], 0x00);
  g_object_unref(loader);
  EXPECT_TRUE(sim_.growl.posted[1].notification.picturePNG.empty());
}

TEST_F(NotificationsTest, TheDesktopServerShowsInformativeTextOverDescriptionUnderTheSubtitle) {
  postAndDeliver(textRecord({{"Title", ScriptValue("T")},
                             {"subtitle", ScriptValue("S & <i>")},
                             {"description", ScriptValue("D")},
                             {"informativetext", ScriptValue("I <b>")}}));
  // Markup characters in the script's texts are escaped, so the only tags are the bold ones put
  // around the subtitle. "D" is absent because the informative text takes its place.
  EXPECT_EQ(lastShown().body, "<b>S &amp; &lt;i&gt;</b>\nI &lt;b&gt;");
  postAndDeliver(textRecord({{"description", ScriptValue("D")}}));
  EXPECT_EQ(lastShown().body, "D");

  // The server now announces no markup. Escaping must stop together with the bold tags, or users
  // would read &amp; in the text.
  sim_.userNotifications.announced.bodyMarkup = false;
  postAndDeliver(textRecord({{"subtitle", ScriptValue("S & <i>")}, {"informativetext", ScriptValue("I")}}));
  EXPECT_EQ(lastShown().body, "S & <i>\nI") << "a server without markup shows the text as it is";
}

TEST_F(NotificationsTest, DeliveryWaitsATenthOfASecondOrTheGivenTime) {
  post(ScriptValue(textRecord({{"title", ScriptValue("soon")}})));
  // Just short of the default delay; the next step brings the total to 0.11 seconds, past the
  // tenth.
  sim_.runLoop.advance(0.09);
  EXPECT_THAT(sim_.userNotifications.shown, IsEmpty());
  sim_.runLoop.advance(0.02);
  EXPECT_EQ(sim_.userNotifications.shown.size(), 1U);

  // The delay is given as text and still read as a number. At 2.4 seconds the count has not moved,
  // and at 2.6 it has.
  post(ScriptValue(textRecord({{"deliveryaftersec", ScriptValue("2.5")}})));
  sim_.runLoop.advance(2.4);
  EXPECT_EQ(sim_.userNotifications.shown.size(), 1U);
  sim_.runLoop.advance(0.2);
  EXPECT_EQ(sim_.userNotifications.shown.size(), 2U);

  post(ScriptValue(textRecord({{"deliveryaftersec", ScriptValue::int32(0)}})));
  // Moves no time at all, yet a delay of zero is due at once; it is not mistaken for an absent
  // one, which would wait a tenth of a second.
  sim_.runLoop.advance(0);
  EXPECT_EQ(sim_.userNotifications.shown.size(), 3U);
}

TEST_F(NotificationsTest, SoundNames) {
  struct Case {
    // No value here means that the record has no SoundName key, which differs from a key holding
    // an empty text or the missing value.
    std::optional<ScriptValue> soundName;
    std::optional<std::string> themeName;
    bool suppressed;
  } cases[] = {
      {std::nullopt, "message-new-instant", false},
      {ScriptValue(""), std::nullopt, true},
      {ScriptValue::missing(), std::nullopt, true},
      {ScriptValue("Basso"), "dialog-error", false},
      {ScriptValue("Tink"), "dialog-information", false},
      {ScriptValue("DefaultSoundName"), "message-new-instant", false},
      {ScriptValue("bell"), "bell", false},
  };
  for (const Case& c : cases) {
    Record record;
    // The key is set only when the case has a value; storing a missing value instead would test
    // silence and not the default.
    if (c.soundName) {
      record.set(RecordKey("SoundName"), *c.soundName);
    }
    postAndDeliver(record);
    EXPECT_EQ(lastShown().soundName, c.themeName);
    EXPECT_EQ(lastShown().suppressSound, c.suppressed);
  }
}

TEST_F(NotificationsTest, ButtonsBecomeActions) {
  postAndDeliver(textRecord({{"actionbuttontitle", ScriptValue("Open")}, {"otherbuttontitle", ScriptValue("Later")}}));
  std::vector<std::pair<std::string, std::string>> actions;
  for (const UserNotificationAction& action : lastShown().actions) {
    actions.emplace_back(action.key, action.label);
  }
  // The order is part of the check. The "default" key stands for a click on the notification
  // itself, so it needs no label, and the two buttons follow under fixed keys whatever their
  // titles are.
  EXPECT_THAT(actions, ElementsAre(Pair("default", ""), Pair("action", "Open"), Pair("other", "Later")));
}

TEST_F(NotificationsTest, AClickRunsTheHandlerWithTheRecordAsWritten) {
  // The capitals matter: the keys have to be found regardless of case, yet the handler must get
  // them back with the spelling used here.
  const Record record =
      textRecord({{"Handler", ScriptValue("Clicked")}, {"OpenURL", ScriptValue("https://a.example/")}});
  postAndDeliver(record);
  const uint64_t id = sim_.userNotifications.shown.back().id;
  sim_.userNotifications.click(id, 1);
  // The handler name is doNotification followed by the record's handler text.
  const auto calls = sim_.trace.callsNamed("doNotificationClicked");
  ASSERT_EQ(calls.size(), 1U);
  ASSERT_FALSE(calls[0].given.empty());
  EXPECT_EQ(calls[0].given[0], ScriptValue(record)) << "keys as the script wrote them";
  EXPECT_THAT(sim_.workspaceActions.actions, ElementsAre(Pair("openurl", "https://a.example/")));
  EXPECT_TRUE(sim_.userNotifications.shown.back().closed) << "a clicked notification leaves the server";
  EXPECT_EQ(notifications().clickContextCount(), 0U);

  // The first click used up the stored context, so the same id no longer leads to a handler or a
  // URL.
  sim_.userNotifications.click(id, 1);
  EXPECT_EQ(sim_.trace.callsNamed("doNotificationClicked").size(), 1U) << "a second click finds nothing";
}

TEST_F(NotificationsTest, AGrowlClickRunsTheSameActions) {
  const Record record = textRecord({{"postnotificationtype", ScriptValue("Growl")}, {"handler", ScriptValue("G")}});
  postAndDeliver(record);
  // Growl clicks are addressed by position among the posted notifications, not by an id as on the
  // desktop server.
  sim_.growl.click(0);
  const auto calls = sim_.trace.callsNamed("doNotificationG");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].given[0], ScriptValue(record));
}

TEST_F(NotificationsTest, DismissingOrTheOtherButtonOnlyForgetsIt) {
  const Record record = textRecord({{"handler", ScriptValue("X")}, {"openfile", ScriptValue("/tmp/a")}});
  postAndDeliver(record);
  // The same record again gets a context of its own, so one can be dismissed and the other
  // answered with the second button.
  postAndDeliver(record);
  EXPECT_EQ(notifications().clickContextCount(), 2U);
  sim_.userNotifications.dismiss(sim_.userNotifications.shown[0].id);
  sim_.userNotifications.click(sim_.userNotifications.shown[1].id, 2, "other");
  // The first notification was dismissed above, so a late click on it must find no context and run
  // neither the handler nor the file action.
  sim_.userNotifications.click(sim_.userNotifications.shown[0].id, 1);
  EXPECT_THAT(sim_.trace.callsNamed("doNotificationX"), IsEmpty());
  EXPECT_THAT(sim_.workspaceActions.actions, IsEmpty());
  EXPECT_EQ(notifications().clickContextCount(), 0U);
}

TEST_F(NotificationsTest, TheActionButtonRunsTheClickActionsInTheirOrder) {
  // The record below names this application by its bundle identifier; activation then goes by the
  // process identifier, hence "42" among the actions.
  sim_.workspace.applications = {RunningApplication{"Editor", "org.example.Editor", 42, std::nullopt, false}};
  // Knows a single name. The launch has to go through this lookup, because the action carries the
  // desktop file's path and not the word Calculator.
  sim_.workspace.applicationLookup = [](const std::string& name) -> std::optional<std::string> {
    return name == "Calculator" ? std::optional<std::string>("/usr/share/applications/calc.desktop") : std::nullopt;
  };
  // The keys are written in the reverse of the expected order, so the actions cannot simply follow
  // the record. The tilde of openfile has to be replaced by the home directory.
  postAndDeliver(textRecord({{"spotlight", ScriptValue("query")},
                             {"launchapp", ScriptValue("Calculator")},
                             {"activateapp", ScriptValue("org.example.Editor")},
                             {"openfile", ScriptValue("~/b.txt")},
                             {"selectfile", ScriptValue("/tmp/a.txt")},
                             {"openurl", ScriptValue("https://example.org/")}}));
  sim_.userNotifications.click(sim_.userNotifications.shown.back().id, 2, "action");
  const std::string home = g_get_home_dir();
  EXPECT_THAT(sim_.workspaceActions.actions,
              ElementsAre(Pair("openurl", "https://example.org/"), Pair("selectfile", "/tmp/a.txt"),
                          Pair("openfile", home + "/b.txt"), Pair("activateapp", "42"),
                          Pair("launchapp", "/usr/share/applications/calc.desktop"), Pair("spotlight", "query")));
}

TEST_F(NotificationsTest, AnApplicationThatIsNotThereIsNeitherActivatedNorLaunched) {
  // The name matches no running application and has no installed one to launch. Both actions are
  // dropped silently, with no attempt to pass the raw name on.
  postAndDeliver(textRecord({{"activateapp", ScriptValue("Nowhere")}, {"launchapp", ScriptValue("Nowhere")}}));
  sim_.userNotifications.click(sim_.userNotifications.shown.back().id, 1);
  EXPECT_THAT(sim_.workspaceActions.actions, IsEmpty());
}

TEST_F(NotificationsTest, HugeTextsAreCutWithALogLineAndInvalidTextIsMended) {
  // Both texts exceed the limit, and the stray byte at the end of the second must not upset the
  // cut. The sizes below are exact because the kept part is plain ASCII, one byte per character.
  postAndDeliver(textRecord({{"title", ScriptValue(std::string(100000, 'x'))},
                             {"informativetext", ScriptValue(std::string(50000, 'y') + "\xff")}}));
  EXPECT_EQ(lastShown().summary.size(), Notifications::kMaxTextBytes);
  EXPECT_EQ(lastShown().body.size(), Notifications::kMaxTextBytes);
  // One line for the title and one for the body.
  EXPECT_EQ(sim_.log.linesContaining("cut to").size(), 2U);
  // The bytes FF and FE cannot occur in UTF-8. The "b" is a separate literal because \xfeb would
  // be read as one longer escape.
  postAndDeliver(textRecord({{"title", ScriptValue(std::string("a\xff\xfe") + "b")}}));
  EXPECT_TRUE(g_utf8_validate(lastShown().summary.data(), static_cast<gssize>(lastShown().summary.size()), nullptr));
}

TEST_F(NotificationsTest, AtMostAThousandClickContextsAreKept) {
  // One more than the limit, with handlers named 0 to 1000, so that each notification can be told
  // apart by the handler its click runs.
  for (int i = 0; i < 1001; ++i) {
    post(ScriptValue(textRecord({{"handler", ScriptValue(std::to_string(i))}})));
  }
  // The limit concerns click contexts, not waiting deliveries: all 1001 are pending and all are
  // shown later.
  EXPECT_EQ(notifications().pendingDeliveryCount(), 1001U);
  sim_.runLoop.advance(1);
  EXPECT_EQ(sim_.userNotifications.shown.size(), 1001U);
  EXPECT_EQ(notifications().clickContextCount(), Notifications::kMaxClickContexts);
  // The oldest notification is still displayed but has lost its context, so clicking it runs
  // nothing, while the newest below still works.
  sim_.userNotifications.click(sim_.userNotifications.shown[0].id, 1);
  EXPECT_THAT(sim_.trace.callsNamed("doNotification0"), IsEmpty()) << "the oldest went";
  sim_.userNotifications.click(sim_.userNotifications.shown[1000].id, 1);
  EXPECT_EQ(sim_.trace.callsNamed("doNotification1000").size(), 1U);
}

}  // namespace
}  // namespace quillet
