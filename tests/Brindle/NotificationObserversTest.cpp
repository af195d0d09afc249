// The host's observers of broadcast and workspace notifications on the sim
// centers: the handler each notification runs, its arguments and the
// information record made from the notification's user information.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/NotificationObservers.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::FakeScriptEngine;
using test::textRecord;
using test::texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture that registers names by handing the host a script result, posts on a sim center, then
// reads the handler calls back from the trace. The engine's answer is replaced so that each call
// it gets is noted in order_ and a test can slip work into the middle of a running handler.
class NotificationObserversTest : public test::FakeHostTest {
 protected:
  NotificationObserversTest() : FakeHostTest("Observer", "-- main\n") {
    sim_.trace.recordCalls = true;
    // The work runs before the name is stored. If a notification posted by that work started its
    // handler at once, the inner name would land in order_ ahead of the outer one, which is how
    // the order test would notice it.
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      if (whileRunning_) {
        // The task moves into a local, so the closure and whatever it still captures are destroyed
        // at the end of this block, before the handler counts as returned.
        auto work = std::move(whileRunning_);
        work();
      }
      // Handler names reach the engine in lower case, so doTrigger is stored as dotrigger.
      // Comparisons with order_ or call.handler need the lower-case form, while callsNamed is
      // asked with the mixed spelling.
      order_.push_back(call.handler);
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  // The delegate takes script results as descriptors, so the record is converted first. The two
  // helpers below differ in the key alone, and that key decides which center is observed.
  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }
  void observeBroadcast(List names) { apply(textRecord({{"nsdistributednotificationlist", ScriptValue(names)}})); }
  void observeWorkspace(List names) { apply(textRecord({{"nsworkspacenotificationlist", ScriptValue(names)}})); }

  std::vector<std::string> order_;
  // Work for the next handler call; while it is empty, the engine just answers.
  std::function<void()> whileRunning_;
};

TEST_F(NotificationObserversTest, ABroadcastNotificationRunsItsHandlerWithNameObjectAndRecord) {
  observeBroadcast(texts({"com.example.Done"}));
  ASSERT_EQ(sim_.distributedNotifications.observers.size(), 1U);
  // Of the five entries, count, who and flag survive, so a boolean passes along with numbers and
  // texts. The list and the nested record are dropped without stopping the call.
  sim_.distributedNotifications.post({"com.example.Done", "job 7",
                                      textRecord({{"count", ScriptValue::int32(3)},
                                                  {"who", ScriptValue("me")},
                                                  {"list", ScriptValue(texts({"a"}))},
                                                  {"nested", ScriptValue(textRecord({{"x", ScriptValue::int32(1)}}))},
                                                  {"flag", ScriptValue::boolean(true)}})});
  // The handler name is "do" followed by the notification name, here com.example.Done with its two
  // dots replaced.
  const auto calls = sim_.trace.callsNamed("docom_example_Done");
  ASSERT_EQ(calls.size(), 1U) << "the dots of the name become underscores";
  EXPECT_EQ(calls[0].given, (List{ScriptValue("com.example.Done"), ScriptValue("job 7"),
                                  ScriptValue(textRecord({{"count", ScriptValue::int32(3)},
                                                          {"who", ScriptValue("me")},
                                                          {"flag", ScriptValue::boolean(true)}}))}))
      << "only texts and numbers are copied";
}

// The handler gets three arguments even when the notification carries nothing: the missing value
// keeps the object's place, so the record stays third.
TEST_F(NotificationObserversTest, NoObjectAndNoUserInformationGiveMissingValueAndAnEmptyRecord) {
  observeBroadcast(texts({"com.example.Tick"}));
  sim_.distributedNotifications.post({"com.example.Tick", std::nullopt, {}});
  const auto calls = sim_.trace.callsNamed("docom_example_Tick");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].given, (List{ScriptValue("com.example.Tick"), ScriptValue::missing(), ScriptValue(Record{})}));
}

// One input for the identifier conversion; the name appears in the failure message to tell the
// loop's rounds apart.
struct PersistentCase {
  const char* name;
  ScriptValue value;
  const char* digits;
};

TEST_F(NotificationObserversTest, PersistentIdentifiersBecomeSixteenHexadecimalDigits) {
  // The value is written as 64 bits, padded with zeros on the left. 255 is FF, -1 is all ones in
  // two's complement, and 16.9 loses its fraction to become 16, hexadecimal 10. Text is read as a
  // leading number: " -2xyz" skips the space and stops at x, giving -2, and "abc" gives 0. The
  // unsigned case must not be clamped to the signed maximum.
  const PersistentCase cases[] = {
      {"255", ScriptValue::int32(255), "00000000000000FF"},
      {"-1", ScriptValue::int64(-1), "FFFFFFFFFFFFFFFF"},
      {"largest", ScriptValue::int64(INT64_MAX), "7FFFFFFFFFFFFFFF"},
      {"unsigned above the signed range", ScriptValue(Number::uint64(UINT64_MAX - 1)), "FFFFFFFFFFFFFFFE"},
      {"text", ScriptValue(" -2xyz"), "FFFFFFFFFFFFFFFE"},
      {"text with no digits", ScriptValue("abc"), "0000000000000000"},
      {"real", ScriptValue::real(16.9), "0000000000000010"},
  };
  for (const PersistentCase& c : cases) {
    EXPECT_EQ(NotificationObservers::persistentIdentifierText(c.value), c.digits) << c.name;
  }
  // The last argument turns the identifier conversion on. It goes by the key: the four persistent
  // spellings become text, while "Other ID" keeps its number although it also ends in ID.
  const Record record =
      NotificationObservers::informationRecord(textRecord({{"Library PersistentID", ScriptValue::int32(255)},
                                                           {"Playlist PersistentID", ScriptValue::int64(-1)},
                                                           {"PersistentID", ScriptValue::int32(1)},
                                                           {"Persistent ID", ScriptValue::int32(2)},
                                                           {"Other ID", ScriptValue::int32(3)}}),
                                               true);
  EXPECT_EQ(record, textRecord({{"Library PersistentID", ScriptValue("00000000000000FF")},
                                {"Playlist PersistentID", ScriptValue("FFFFFFFFFFFFFFFF")},
                                {"PersistentID", ScriptValue("0000000000000001")},
                                {"Persistent ID", ScriptValue("0000000000000002")},
                                {"Other ID", ScriptValue::int32(3)}}));
  // Workspace notifications keep their numbers.
  EXPECT_EQ(NotificationObservers::informationRecord(textRecord({{"PersistentID", ScriptValue::int32(255)}}), false),
            textRecord({{"PersistentID", ScriptValue::int32(255)}}));
}

// Takes the whole way from the center to the handler, which shows that the broadcast observer asks
// for the conversion that the previous test switched on by hand.
TEST_F(NotificationObserversTest, AHandlerGetsTheIdentifierAsText) {
  observeBroadcast(texts({"com.apple.iTunes.playerInfo"}));
  sim_.distributedNotifications.post(
      {"com.apple.iTunes.playerInfo", std::nullopt, textRecord({{"PersistentID", ScriptValue::int32(255)}})});
  const auto calls = sim_.trace.callsNamed("docom_apple_iTunes_playerInfo");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].given[2], ScriptValue(textRecord({{"PersistentID", ScriptValue("00000000000000FF")}})));
}

TEST_F(NotificationObserversTest, ANameListedTwiceOrInTwoListsRunsItsHandlerOncePerObservation) {
  // Repeats are not merged: two observations from this list and one from the next make three calls
  // for a single post of a.b.
  observeBroadcast(texts({"a.b", "a.b"}));
  observeBroadcast(texts({"a.b", "c"}));
  sim_.distributedNotifications.post({"a.b", std::nullopt, {}});
  EXPECT_EQ(sim_.trace.callsNamed("doa_b").size(), 3U) << "a later list adds to the observations, it replaces none";
  sim_.distributedNotifications.post({"c", std::nullopt, {}});
  EXPECT_EQ(sim_.trace.callsNamed("doc").size(), 1U);
}

TEST_F(NotificationObserversTest, AnEmptyListOrAListThatIsNotOneChangesNothing) {
  observeBroadcast(texts({"a"}));
  // An empty list is no request to stop observing. Both keys are tried with one, and the broadcast
  // key also with a bare text, which is not treated as a list of one name.
  observeBroadcast(List{});
  observeWorkspace(List{});
  apply(textRecord({{"nsdistributednotificationlist", ScriptValue("a")}}));
  EXPECT_EQ(sim_.distributedNotifications.observers.size(), 1U);
  EXPECT_THAT(sim_.workspaceNotifications.observers, IsEmpty());
  sim_.distributedNotifications.post({"a", std::nullopt, {}});
  EXPECT_EQ(sim_.trace.callsNamed("doa").size(), 1U) << "the empty list removed nothing";
  EXPECT_THAT(sim_.log.linesContaining("not served yet"), IsEmpty());
}

TEST_F(NotificationObserversTest, ItemsThatAreNotTextAreSkippedWithALogLine) {
  // The number comes first on purpose: skipping it must not end the walk through the list, so "x"
  // is still observed.
  observeBroadcast(List{ScriptValue::int32(4), ScriptValue("x")});
  ASSERT_EQ(sim_.distributedNotifications.observers.size(), 1U);
  EXPECT_EQ(sim_.distributedNotifications.observers[0].first, "x");
  EXPECT_EQ(sim_.log.linesContaining("is not a text is skipped").size(), 1U);
}

TEST_F(NotificationObserversTest, TheHandlersPassNoEventFilter) {
  // Only "selectmenuitem" is an event the script wants; the notifications run all the same.
  apply(textRecord({{"eventlist", ScriptValue(texts({"selectmenuitem"}))}}));
  observeBroadcast(texts({"n"}));
  observeWorkspace(texts({"NSWorkspaceDidWakeNotification"}));
  // Replaces the fixture's answer, so from here on the engine reports for every call that the
  // script has no such handler.
  engine_.respond = [](const FakeScriptEngine::Call& call) { return test::noHandlerOutcome(call.handler); };
  // The second round is the real check. Had the first missing handler been remembered, the counts
  // below would stay at 1.
  for (int i = 0; i < 2; ++i) {
    sim_.distributedNotifications.post({"n", std::nullopt, {}});
    sim_.workspaceNotifications.post({"NSWorkspaceDidWakeNotification", {}, std::nullopt, nullptr});
  }
  EXPECT_EQ(sim_.trace.callsNamed("don").size(), 2U) << "a missing handler is not switched off";
  EXPECT_EQ(sim_.trace.callsNamed("doNSWorkspaceDidWakeNotification").size(), 2U);
}

TEST_F(NotificationObserversTest, AWorkspaceNotificationMergesTheApplicationsRecord) {
  observeWorkspace(texts({"NSWorkspaceDidLaunchApplicationNotification"}));
  RunningApplication editor;
  editor.localizedName = "Editor";
  editor.bundleIdentifier = "org.example.editor";
  editor.processIdentifier = 4242;
  editor.bundlePath = "/usr/share/applications/editor.desktop";
  // The entries cover three cases: localizedName clashes with a field of the application, extra
  // has no counterpart there, and data is a list, which is not copied.
  sim_.workspaceNotifications.post({"NSWorkspaceDidLaunchApplicationNotification",
                                    textRecord({{"localizedName", ScriptValue("replaced")},
                                                {"extra", ScriptValue::int32(1)},
                                                {"data", ScriptValue(List{})}}),
                                    editor, nullptr});
  const auto calls = sim_.trace.callsNamed("doNSWorkspaceDidLaunchApplicationNotification");
  ASSERT_EQ(calls.size(), 1U);
  ASSERT_EQ(calls[0].given.size(), 3U);
  EXPECT_EQ(calls[0].given[0], ScriptValue("NSWorkspaceDidLaunchApplicationNotification"));
  EXPECT_TRUE(calls[0].given[1].isMissing()) << "the workspace's own notifications carry no object a script reads";
  const Record* record = calls[0].given[2].recordIf();
  ASSERT_NE(record, nullptr);
  // Built by the delegate's own record maker, so the test need not repeat the application's fields
  // and keeps working when one is added.
  const Record expected = delegate_->infoRecords().runAppDicWithNSRunningApplication(&editor);
  EXPECT_EQ(*record->find("extra"), ScriptValue::int32(1));
  EXPECT_FALSE(record->contains("data"));
  EXPECT_EQ(*record->find("localizedName"), ScriptValue("Editor")) << "the application's fields replace the entries";
  EXPECT_EQ(*record->find("processIdentifier"), ScriptValue::int32(4242));
  for (const auto& [key, value] : expected) {
    EXPECT_TRUE(record->contains(key));
  }
  // The one entry beyond the application's fields is extra; localizedName overlaps with a field
  // and data was dropped, so neither adds to the size.
  EXPECT_EQ(record->size(), expected.size() + 1);
}

TEST_F(NotificationObserversTest, NotificationsDuringAHandlerRunAfterItInOrder) {
  observeBroadcast(texts({"one", "two"}));
  // Posted in the reverse of the order in which the names were observed, so the result can tell
  // order of arrival from order of registration.
  whileRunning_ = [this] {
    sim_.distributedNotifications.post({"two", std::nullopt, {}});
    sim_.distributedNotifications.post({"one", std::nullopt, {}});
  };
  delegate_->doAppleScriptWithFunction("doTrigger", {});
  EXPECT_THAT(order_, ElementsAre("dotrigger")) << "nothing ran inside the handler";
  // The waiting notifications need a turn of the run loop; the return of the outer handler alone
  // does not start them.
  sim_.runLoop.runPending();
  EXPECT_THAT(order_, ElementsAre("dotrigger", "dotwo", "doone"));
}

TEST_F(NotificationObserversTest, TheDelayIsHeldUntilTheHandlerHasReturned) {
  observeWorkspace(texts({"NSWorkspaceWillSleepNotification"}));
  auto delay = std::make_shared<int>(0);
  // The weak pointer watches the delay without keeping it alive. The strong one is moved into the
  // closure and on into the notification, since a copy left in the test would keep watch from ever
  // expiring.
  std::weak_ptr<int> watch = delay;
  bool heldDuringHandler = false;
  // A notification that arrives while a handler runs waits at the gate with its delay.
  whileRunning_ = [&, d = std::move(delay)]() mutable {
    sim_.workspaceNotifications.post({"NSWorkspaceWillSleepNotification", {}, std::nullopt, std::move(d)});
  };
  // The capture copies the fixture's answer before the assignment replaces it. Calling
  // engine_.respond from inside instead would call this same lambda without end.
  engine_.respond = [&, inner = engine_.respond](const FakeScriptEngine::Call& call) {
    if (call.handler == "donsworkspacewillsleepnotification") {
      // Sampled while the engine is still answering, so it shows the delay is alive during the
      // handler and not merely before it.
      heldDuringHandler = !watch.expired();
    }
    return inner(call);
  };
  delegate_->doAppleScriptWithFunction("doTrigger", {});
  EXPECT_FALSE(watch.expired()) << "waiting at the gate, the delay stands";
  sim_.runLoop.runPending();
  EXPECT_TRUE(heldDuringHandler);
  EXPECT_TRUE(watch.expired()) << "released once the handler returned";
}

TEST_F(NotificationObserversTest, NotificationsAfterTheHostIsGoneRunNothing) {
  observeBroadcast(texts({"late"}));
  // Destroys the host while the sim center lives on. The post below still reports 1, yet no
  // handler call may follow, and delegate_ must not be used after this.
  delegate_.reset();
  EXPECT_EQ(sim_.distributedNotifications.post({"late", std::nullopt, {}}), 1U);
  EXPECT_TRUE(sim_.trace.callsNamed("dolate").empty());
}

}  // namespace
}  // namespace quillet
