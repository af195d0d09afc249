// Broadcast notifications on a private session bus: posted with the
// project's own poster or sent as plain signals, read on the main loop.
#include <unistd.h>

#include <chrono>
#include <gio/gio.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/glib/BusConnection.h"
#include "Platform/glib/SessionBusNotifications.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/PrivateSession.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Every test gets a private bus of its own, the center under test, and a second plain connection,
// so signals reach the center over the bus from somebody else. Handlers append to seen_, which the
// tests read after running the main loop.
class SessionBusNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // GoogleTest still calls TearDown after a skip here, so center_ and sender_ may be null there.
    if (!bus_.start(error)) {
      GTEST_SKIP() << "no private session bus: " << error;
    }
    center_ = std::make_unique<glib::SessionBusNotifications>(log_, bus_.address());
    GError* failure = nullptr;
    // Without the message bus flag GDBus would treat the address as a direct peer and never say
    // Hello, and the bus gives a connection its unique name and takes its signals only after that.
    sender_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    ASSERT_NE(sender_, nullptr) << (failure ? failure->message : "");
  }
  void TearDown() override {
    // The center goes while seen_, which its handlers write to, still exists; left to member
    // destruction, seen_ would go before it.
    center_.reset();
    if (sender_) {
      g_object_unref(sender_);
    }
  }

  // Waits until the match rules are settled, because the bus does not hand over a signal sent
  // before the rule for it is in place. A failed assertion here leaves only this helper, and the
  // test body goes on.
  void observe(const std::string& name) {
    ASSERT_TRUE(center_->addObserver(name, [this](const DistributedNotification& n) { seen_.push_back(n); }));
    ASSERT_TRUE(session::pumpUntil([this] { return center_->matchRulesSettled(); }, 10s));
  }

  // Runs the poster as a separate process that finds the private bus through its environment.
  // Returns what waiting for it gives, 0 in the tests that succeed, or -1 with a recorded failure
  // if it could not be started.
  int post(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{HARKWELL_POST_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    session::Child poster;
    std::string error;
    if (!poster.start(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}, error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    return poster.wait(10s);
  }

  // Sends one signal from sender_. A null destination broadcasts it, a unique name addresses a
  // single connection. The body may be a floating variant, as g_variant_new_parsed returns; the
  // call consumes it. Success means the message was queued, not that it was delivered.
  void emit(const char* path, const char* interface, const char* member, GVariant* body,
            const char* destination = nullptr) {
    GError* error = nullptr;
    ASSERT_TRUE(g_dbus_connection_emit_signal(sender_, destination, path, interface, member, body, &error))
        << (error ? error->message : "");
  }
  // Blocks until the queued signals are written to the socket. They may still be on their way
  // through the bus afterwards, so tests must also pump the main loop.
  void flush() { g_dbus_connection_flush_sync(sender_, nullptr, nullptr); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const DistributedNotification& n : seen_) {
      out.push_back(n.name);
    }
    return out;
  }

  // Declared first and so destroyed last, after the center that was given its address.
  session::PrivateBus bus_;
  sim::SimSystemLog log_;
  std::unique_ptr<glib::SessionBusNotifications> center_;
  GDBusConnection* sender_ = nullptr;
  std::vector<DistributedNotification> seen_;
};

TEST_F(SessionBusNotificationsTest, APostedNotificationArrivesWithObjectAndUserInformation) {
  observe("com.example.Done");
  // The two argument forms differ in type: "count:=3" arrives as the number 3, "who=me" as the
  // string "me".
  ASSERT_EQ(post({"--object", "job 7", "com.example.Done", "count:=3", "who=me"}), 0);
  ASSERT_TRUE(session::pumpUntil([this] { return !seen_.empty(); }, 10s));
  EXPECT_EQ(seen_[0].name, "com.example.Done");
  EXPECT_EQ(seen_[0].object, std::optional<std::string>("job 7"));
  ASSERT_NE(seen_[0].userInfo.find("count"), nullptr);
  EXPECT_EQ(seen_[0].userInfo.find("count")->numberIf()->toInt64(), 3);
  EXPECT_EQ(*seen_[0].userInfo.find("who"), ScriptValue("me"));
}

TEST_F(SessionBusNotificationsTest, AnyNameIsObservedAndOnlyObservedNamesArrive) {
  // Apostrophes and commas are also punctuation in D-Bus match rules, so this name checks that it
  // survives intact.
  observe("it's a name, not an interface");
  observe("x");
  // The two signals that must not arrive are sent first. The bus keeps the order of one sender's
  // messages, so they would show up ahead of the two that are expected.
  emit("/anywhere", "org.quillet.DistributedNotification", "Posted",
       g_variant_new_parsed("('unobserved', '', @a{sv} {})"));
  // The name "x" is observed, so only the destination, a connection other than the center's, keeps
  // this one out.
  emit("/anywhere", "org.quillet.DistributedNotification", "Posted", g_variant_new_parsed("('x', '', @a{sv} {})"),
       ":1.999");
  emit("/anywhere", "org.quillet.DistributedNotification", "Posted",
       g_variant_new_parsed("(\"it's a name, not an interface\", '', @a{sv} {})"));
  emit("/anywhere", "org.quillet.DistributedNotification", "Posted", g_variant_new_parsed("('x', '', @a{sv} {})"));
  flush();
  ASSERT_TRUE(session::pumpUntil([this] { return seen_.size() >= 2; }, 10s));
  // Gives an unwanted extra notification time to arrive before the list is compared.
  session::pumpFor(100ms);
  EXPECT_THAT(names(), ElementsAre("it's a name, not an interface", "x"))
      << "neither the unobserved name nor the signal sent to one connection";
}

// The observed name splits at its last dot: interface "org.mpris.MediaPlayer2.Player", member
// "Seeked". Such a signal carries its path as the object and its first value as "arg0", while
// PropertiesChanged gets the keys "interface" and "changed". A posted notification of the same
// name reaches the same observer.
TEST_F(SessionBusNotificationsTest, ANameOfInterfaceAndMemberAlsoMatchesThatSignal) {
  observe("org.mpris.MediaPlayer2.Player.Seeked");
  observe("org.freedesktop.DBus.Properties.PropertiesChanged");
  emit("/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked", g_variant_new_parsed("(int64 1234,)"));
  emit("/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
       g_variant_new_parsed("('org.mpris.MediaPlayer2.Player', {'Volume': <0.5>}, @as [])"));
  ASSERT_EQ(post({"org.mpris.MediaPlayer2.Player.Seeked"}), 0);
  flush();
  ASSERT_TRUE(session::pumpUntil([this] { return seen_.size() >= 3; }, 10s));
  EXPECT_THAT(names(),
              ElementsAre("org.mpris.MediaPlayer2.Player.Seeked", "org.freedesktop.DBus.Properties.PropertiesChanged",
                          "org.mpris.MediaPlayer2.Player.Seeked"));
  EXPECT_EQ(seen_[0].object, std::optional<std::string>("/org/mpris/MediaPlayer2"));
  EXPECT_EQ(seen_[0].userInfo.find("arg0")->numberIf()->toInt64(), 1234);
  ASSERT_NE(seen_[1].userInfo.find("changed"), nullptr);
  EXPECT_EQ(*seen_[1].userInfo.find("interface"), ScriptValue("org.mpris.MediaPlayer2.Player"));
  EXPECT_FALSE(seen_[2].object) << "the posted one carries no object";
}

TEST_F(SessionBusNotificationsTest, ANameObservedTwiceRunsBothHandlers) {
  observe("twice");
  observe("twice");
  ASSERT_EQ(post({"twice"}), 0);
  ASSERT_TRUE(session::pumpUntil([this] { return seen_.size() >= 2; }, 10s));
  // One post and two handlers make two entries; a signal handed over once per registration would
  // make four, and the extra ones would show up here.
  session::pumpFor(100ms);
  EXPECT_EQ(seen_.size(), 2U);
}

TEST_F(SessionBusNotificationsTest, ANameTooLongForAMatchRuleIsRefusedWithALogLine) {
  const std::string name(2000, 'n');
  EXPECT_FALSE(center_->addObserver(name, [](const DistributedNotification&) {}));
  EXPECT_EQ(log_.linesContaining("too long").size(), 1U);
  // At 900 characters the name still fits, and no "refused" line may follow, while 2000 characters
  // are turned away before any waiting for the bus.
  observe(std::string(900, 'm'));
  EXPECT_TRUE(log_.linesContaining("refused").empty());
}

TEST_F(SessionBusNotificationsTest, AFloodIsBoundedAndWhatIsKeptArrivesInOrder) {
  std::vector<int64_t> order;
  ASSERT_TRUE(center_->addObserver("flood", [&](const DistributedNotification& n) {
    order.push_back(n.userInfo.find("i")->numberIf()->toInt64());
  }));
  ASSERT_TRUE(session::pumpUntil([this] { return center_->matchRulesSettled(); }, 10s));
  // The main loop does not run while the flood comes: everything waits in the queue.
  const int64_t total = static_cast<int64_t>(kMaxQueuedNotifications) + 500;
  for (int64_t i = 0; i < total; ++i) {
    // The %x in the format takes a 64-bit integer, so i must stay an int64_t.
    emit("/org/quillet/DistributedNotification", "org.quillet.DistributedNotification", "Posted",
         g_variant_new_parsed("('flood', '', {'i': <%x>})", i));
  }
  flush();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Sleeps instead of pumping: running the main loop would empty the queue and fewer than 500
  // would be dropped. The count can rise meanwhile only because drops happen on another thread.
  while (center_->droppedCount() < 500 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(center_->droppedCount(), 500U);
  ASSERT_TRUE(session::pumpUntil([&] { return order.size() >= kMaxQueuedNotifications; }, 20s));
  session::pumpFor(100ms);
  ASSERT_EQ(order.size(), kMaxQueuedNotifications);
  // The kept numbers run from 0 to kMaxQueuedNotifications - 1, so the 500 missing are the last
  // ones sent.
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(order[i], static_cast<int64_t>(i)) << "the newest are dropped, the rest keep their order";
  }
  const auto lines = log_.linesContaining("dropped");
  // All 500 drops are summed up in a single line, not logged one by one.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("500 dropped"), std::string::npos) << lines[0];
}

TEST(SessionBusNotificationsWithoutBus, NoBusLogsOnceAndObservesNothing) {
  sim::SimSystemLog log;
  glib::SessionBusNotifications center(log, "unix:path=/nonexistent/bus-socket");
  EXPECT_FALSE(center.addObserver("a", [](const DistributedNotification&) {}));
  // A second attempt fails as well but adds no second log line.
  EXPECT_FALSE(center.addObserver("b", [](const DistributedNotification&) {}));
  EXPECT_FALSE(center.available());
  EXPECT_EQ(log.linesContaining("no session bus").size(), 1U);
}

TEST(SessionBusNotificationsWithoutBus, ABusThatNeverAnswersIsGivenUpAfterTheTimeOut) {
  // A socket that takes connections and says nothing.
  char folder[] = "/tmp/quillet-silent-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bus";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // copy() writes no terminating NUL; the zeroed structure and the byte held back supply it.
  path.copy(where.sun_path, sizeof(where.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
  // The kernel completes connections to a listening socket by itself, so the client connects and
  // then waits for an authentication reply that never comes, as nothing here calls accept.
  ASSERT_EQ(listen(listener, 4), 0);
  sim::SimSystemLog log;
  glib::SessionBusNotifications center(log, "unix:path=" + path);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(center.addObserver("a", [](const DistributedNotification&) {}));
  // The 5 seconds are slack for a slow machine on top of the time-out itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, glib::kBusConnectTimeout + 5s);
  EXPECT_EQ(log.linesContaining("no session bus").size(), 1U);
  close(listener);
  // Closing the socket leaves its file behind, and rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace quillet
