// The desktop's notification server over a private bus whose configuration
// has no service folders (so no installed server can be started on it): a
// server the test owns receives Notify and raises the signals.
#include <chrono>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/glib/FreedesktopNotifications.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/NotificationServer.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using session::ClosedBus;
using TestServer = session::NotificationServer;

// Drives the notification client against a server object on a private bus, with both sides
// advancing while the test pumps the main loop. SetUp starts the bus and creates the client before
// any server exists; a test then creates its server, checks isAvailable() and schedules requests.
// What comes back from the server lands in activations_ and closed_ through the two handlers. The
// client's numbers, returned by schedule(), and the server's own numbers are separate, and much of
// the checking is about translating one into the other.
class FreedesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!bus_.start(dir_.path(), error)) {
      // A skip in SetUp also keeps the test body from running, so the bodies may use center_
      // without a null check.
      GTEST_SKIP() << "no private bus: " << error;
    }
    center_ = std::make_unique<glib::FreedesktopNotifications>(log_, bus_.address());
    center_->setActivationHandler([this](const UserNotificationActivation& a) { activations_.push_back(a); });
    center_->setClosedHandler([this](uint64_t id) { closed_.push_back(id); });
  }

  UserNotificationRequest request() {
    UserNotificationRequest r;
    r.applicationName = "Notifier";
    r.summary = "Title";
    r.body = "<b>Sub</b>\nText";
    // The actions are pairs of key and label. "default" has an empty label here, and its
    // activation is reported as type 1, while "action" gives type 2.
    r.actions = {{"default", ""}, {"action", "Open"}};
    r.soundName = "bell";
    return r;
  }

  /// Schedules and waits until the server has it and its answer is back.
  uint64_t show(TestServer& server, const UserNotificationRequest& r) {
    // The count is taken before scheduling, so the wait is for this request and not for one that
    // an earlier call delivered.
    const size_t before = server.notifiedCount();
    const uint64_t id = center_->schedule(r);
    EXPECT_TRUE(session::pumpUntil([&] { return server.notifiedCount() > before; }, 10s));
    session::pumpFor(50ms);  // the answer
    return id;
  }

  test::TempDir dir_;
  ClosedBus bus_;
  sim::SimSystemLog log_;
  std::unique_ptr<glib::FreedesktopNotifications> center_;
  std::vector<UserNotificationActivation> activations_;
  std::vector<uint64_t> closed_;
};

TEST_F(FreedesktopNotificationsTest, DeclinesWithoutAServerAndWithoutAnActivatableOne) {
  EXPECT_FALSE(center_->isAvailable());
  const UserNotificationCapabilities none = center_->capabilities();
  EXPECT_FALSE(none.actions);
  EXPECT_FALSE(none.bodyMarkup);
}

TEST_F(FreedesktopNotificationsTest, AServerThatOwnsTheNameIsUsedWithWhatItAnnounces) {
  // This server announces no "body-markup", which is why bodyMarkup must come back false while
  // actions is true. The client was built before the server, so its answer cannot have been
  // settled at construction.
  TestServer server(bus_.address(), {"body", "actions"});
  EXPECT_TRUE(center_->isAvailable());
  const UserNotificationCapabilities announced = center_->capabilities();
  EXPECT_TRUE(announced.actions);
  EXPECT_FALSE(announced.bodyMarkup);
}

TEST_F(FreedesktopNotificationsTest, NotifyCarriesTheTextsActionsAndHints) {
  TestServer server(bus_.address());
  ASSERT_TRUE(center_->isAvailable());
  show(server, request());
  UserNotificationRequest quiet = request();
  // Without a sound name and with the sound suppressed, the hints must hold suppress-sound and no
  // sound-name at all, not an empty one.
  quiet.soundName.reset();
  quiet.suppressSound = true;
  quiet.actions = {{"default", ""}};
  show(server, quiet);
  ASSERT_EQ(server.notified().size(), 2U);
  const TestServer::Notified n = server.notified()[0];
  EXPECT_EQ(n.appName, "Notifier");
  EXPECT_EQ(n.summary, "Title");
  EXPECT_EQ(n.body, "<b>Sub</b>\nText");
  // On the bus the pairs are flattened into one list of key, label, key, label.
  EXPECT_THAT(n.actions, ElementsAre("default", "", "action", "Open"));
  EXPECT_EQ(n.expire, -1);
  EXPECT_THAT(n.hints, ::testing::HasSubstr("'sound-name': <'bell'>"));
  EXPECT_THAT(n.hints, ::testing::HasSubstr("'urgency': <byte 0x01>"));
  EXPECT_THAT(server.notified()[1].hints, ::testing::HasSubstr("'suppress-sound': <true>"));
  EXPECT_THAT(server.notified()[1].hints, ::testing::Not(::testing::HasSubstr("sound-name")));
}

TEST_F(FreedesktopNotificationsTest, ActionsAreReportedByTypeAndOnlyFromTheServer) {
  TestServer server(bus_.address());
  ASSERT_TRUE(center_->isAvailable());
  const uint64_t first = show(server, request());
  const uint64_t second = show(server, request());
  // Another program on the bus cannot click the host's notifications.
  GDBusConnection* stranger = session::connectToAddress(bus_.address());
  // The signal has the right path, interface, member and a real number, and no destination, so it
  // is broadcast. The sender is the one thing that differs from a genuine click.
  g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", server.notified()[0].id, "default"), nullptr);
  // Flushing puts the signal on the bus before the pump starts; otherwise the empty list below
  // could just mean that it had not been sent yet.
  g_dbus_connection_flush_sync(stranger, nullptr, nullptr);
  session::pumpFor(100ms);
  EXPECT_THAT(activations_, IsEmpty());

  server.emit("ActionInvoked", g_variant_new("(us)", server.notified()[0].id, "default"));
  server.emit("ActionInvoked", g_variant_new("(us)", server.notified()[1].id, "action"));
  // The server never gave out 999 in this test, so this click belongs to no notification and must
  // be dropped.
  server.emit("ActionInvoked", g_variant_new("(us)", 999U, "default"));
  ASSERT_TRUE(session::pumpUntil([this] { return activations_.size() >= 2; }, 10s));
  // The wait above ends at two activations; pumping a little longer gives a wrongly accepted third
  // one time to show up before the exact count is checked.
  session::pumpFor(50ms);
  ASSERT_EQ(activations_.size(), 2U);
  EXPECT_EQ(activations_[0].notification, first);
  EXPECT_EQ(activations_[0].activationType, 1);
  EXPECT_EQ(activations_[1].notification, second);
  EXPECT_EQ(activations_[1].activationType, 2);
  EXPECT_EQ(activations_[1].actionKey, "action");
  g_object_unref(stranger);
}

TEST_F(FreedesktopNotificationsTest, CloseAndClosedAreMatchedByTheServersNumber) {
  TestServer server(bus_.address());
  ASSERT_TRUE(center_->isAvailable());
  const uint64_t first = show(server, request());
  const uint64_t second = show(server, request());
  center_->close(first);
  ASSERT_TRUE(session::pumpUntil([&] { return !server.closed().empty(); }, 10s));
  // close() was given the client's number, and the server must receive the number it assigned
  // itself.
  EXPECT_THAT(server.closed(), ElementsAre(server.notified()[0].id));
  // The other direction: the signal carries the server's number for the second notification, and
  // the closed handler must get the client's number for it.
  server.emit("NotificationClosed", g_variant_new("(uu)", server.notified()[1].id, 2U));
  ASSERT_TRUE(session::pumpUntil([this] { return !closed_.empty(); }, 10s));
  EXPECT_THAT(closed_, ElementsAre(second));
}

TEST_F(FreedesktopNotificationsTest, AServerThatGoesAwayTakesItsNotificationsAlong) {
  auto server = std::make_unique<TestServer>(bus_.address());
  ASSERT_TRUE(center_->isAvailable());
  const uint64_t id = show(*server, request());
  // Destroying the server takes it off the bus without any NotificationClosed for the notification
  // shown, yet the closed handler must still hear of it, so that nothing is left waiting for a
  // click.
  server.reset();
  ASSERT_TRUE(session::pumpUntil([this] { return !closed_.empty(); }, 10s));
  EXPECT_THAT(closed_, ElementsAre(id));
  EXPECT_FALSE(center_->isAvailable());
}

TEST_F(FreedesktopNotificationsTest, NotifyToNoServerIsOneLogLineNotAWait) {
  const uint64_t id = center_->schedule(request());
  // The number is handed out at once, before the failure is known; the failure then arrives as a
  // closed notification.
  EXPECT_NE(id, 0U);
  ASSERT_TRUE(session::pumpUntil([this] { return !closed_.empty(); }, 10s));
  // The second failure is pumped through as well, and the log must still hold just one line about
  // it.
  center_->schedule(request());
  session::pumpFor(100ms);
  EXPECT_EQ(log_.linesContaining("did not show it").size(), 1U);
}

}  // namespace
}  // namespace quillet
