// The system's workspace notifications with a fake logind: a small object
// on a private bus that stands for the system bus, which hands out
// inhibitors (pipes whose far end tells when they are released) and sends
// PrepareForSleep, PrepareForShutdown and the session's Active property.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/glib/SystemWorkspaceNotifications.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/PrivateSession.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// GetSessionByPID answers with this path and sessionActive() emits from it. The two must agree, or
// a client that subscribes to the path it was told would miss the signals.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

// GDBus checks incoming calls against this description and refuses unknown methods or wrong
// argument types itself, so onCall() only sees the two methods listed here. The "h" result is an
// index into the descriptor list sent along with the reply, not a descriptor.
constexpr const char* kLogindXml = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
    <signal name="PrepareForShutdown"><arg type="b"/></signal>
  </interface>
</node>)";

/// logind as far as the notifications need it.
class FakeLogind {
 public:
  // Connects, exports the manager object and only then asks for the well-known name, so a client
  // that finds the name owned also finds the object behind it. On failure it returns false with
  // the reason in error, and the destructor cleans up whatever was already made.
  bool start(const std::string& address, std::string& error) {
    GError* failure = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    if (!connection_) {
      error = failure->message;
      g_error_free(failure);
      return false;
    }
    node_ = g_dbus_node_info_new_for_xml(kLogindXml, nullptr);
    static const GDBusInterfaceVTable kVTable = {&FakeLogind::onCall, nullptr, nullptr, {}};
    // The raw this pointer goes along as user data for onCall(), with no function to free it, so
    // the fake must stay at one address and outlive the registration.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node_->interfaces[0], &kVTable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (!reply) {
      error = failure->message;
      g_error_free(failure);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }
  // Works after a start() that stopped halfway, since both pointers stay null until they are set.
  // Only the read ends are closed here; the write ends belong to whoever received them.
  ~FakeLogind() {
    for (const auto& inhibitor : inhibitors) {
      close(inhibitor.readEnd);
    }
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (node_) {
      g_dbus_node_info_unref(node_);
    }
  }

  // A null destination makes this a broadcast, which the bus passes on to connections with a
  // matching subscription. The bool is promoted to int in the variable arguments, which is what
  // "b" expects.
  void managerSignal(const char* member, bool value) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  member, g_variant_new("(b)", value), nullptr);
  }
  // PropertiesChanged carries the interface name, the changed values and the names of invalidated
  // properties. g_variant_new consumes the builder, so it needs no clearing, and the null for "as"
  // stands for an empty array.
  void sessionActive(bool active) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Active", g_variant_new_boolean(active));
    g_dbus_connection_emit_signal(
        connection_, nullptr, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), nullptr);
  }

  struct Inhibitor {
    std::string what;
    std::string mode;
    int readEnd;
    /// The holder closed its end.
    bool released() const {
      // A zero timeout makes this a snapshot that never blocks. The hang-up shows only when the
      // last copy of the write end is closed, which is why onCall() must not keep one.
      pollfd p{readEnd, POLLIN, 0};
      return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
    }
  };
  // In the order of the requests. Entries stay after their release, so index 0 remains the first
  // inhibitor and a second request shows up as a size of 2.
  std::vector<Inhibitor> inhibitors;

 private:
  // GDBus calls this from the main context that was current when start() registered the object.
  // The tests must therefore pump the main loop for a call to be answered, and the list of
  // inhibitors needs no lock.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    if (std::string_view(method) == "GetSessionByPID") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
      return;
    }
    // Whatever is not GetSessionByPID can only be Inhibit, the other method in the XML.
    const gchar* what = nullptr;
    const gchar* mode = nullptr;
    // The & forms borrow the strings from parameters instead of copying them, and the two nulls
    // skip the second and third argument.
    g_variant_get(parameters, "(&s&s&s&s)", &what, nullptr, nullptr, &mode);
    int ends[2];
    if (pipe(ends) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Failed", "no pipe");
      return;
    }
    GUnixFDList* list = g_unix_fd_list_new();
    // The list duplicates the descriptor, so the original write end is closed right after. Left
    // open, it would keep the pipe alive in this process and released() would stay false.
    const int index = g_unix_fd_list_append(list, ends[1], nullptr);
    close(ends[1]);
    // This must come before the reply: returning a value gives up the invocation, and the borrowed
    // what and mode may go with it. The entry takes its own copies.
    self->inhibitors.push_back({what, mode, ends[0]});
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
    g_object_unref(list);
  }

  // Both are owned by the fake and stay null until start() sets them.
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
};

// Gives each test a bus of its own, which a test passes to the center as either the system bus or
// the session bus. The centers are locals of the tests, so they and their observers, which capture
// this, are gone before the members below.
class SystemWorkspaceNotificationsTest : public ::testing::Test {
 protected:
  // A machine where no private bus can be started skips these tests instead of failing them.
  void SetUp() override {
    std::string error;
    if (!systemBus_.start(error)) {
      GTEST_SKIP() << "no private bus: " << error;
    }
  }

  // Stores a copy of the notification, which keeps alive whatever the notification holds on to. A
  // filled seen_ thus stands for a handler that is still busy, and seen_.clear() for one that has
  // finished.
  void observe(glib::SystemWorkspaceNotifications& center, std::string_view name) {
    center.addObserver(std::string(name), [this](const WorkspaceNotification& n) { seen_.push_back(n); });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& n : seen_) {
      out.push_back(n.name);
    }
    return out;
  }

  session::PrivateBus systemBus_;
  sim::SimSystemLog log_;
  std::vector<WorkspaceNotification> seen_;
};

// Follows one full sleep cycle: an inhibitor is held while awake, kept while the notification is
// in use, released with its last copy and replaced after waking.
TEST_F(SystemWorkspaceNotificationsTest, SleepIsDelayedUntilTheNotificationIsDoneWithAndWakeTakesANewInhibitor) {
  FakeLogind logind;
  std::string error;
  ASSERT_TRUE(logind.start(systemBus_.address(), error)) << error;
  // The session bus address leads nowhere on purpose. The empty log at the end shows that
  // observing sleep and wake alone does not complain about it.
  glib::SystemWorkspaceNotifications center(log_, systemBus_.address(), "unix:path=/nonexistent");
  observe(center, workspace_names::kWillSleep);
  observe(center, workspace_names::kDidWake);
  // The inhibitor arrives in an asynchronous reply, so the loop has to run until it is held. A
  // sleep signal sent sooner would find nothing to delay.
  ASSERT_TRUE(session::pumpUntil([&] { return center.settled() && center.holdsInhibitor("sleep"); }, 10s));
  // Two names are observed, yet they share one inhibitor.
  ASSERT_EQ(logind.inhibitors.size(), 1U);
  EXPECT_EQ(logind.inhibitors[0].what, "sleep");
  EXPECT_EQ(logind.inhibitors[0].mode, "delay");

  logind.managerSignal("PrepareForSleep", true);
  ASSERT_TRUE(session::pumpUntil([&] { return !seen_.empty(); }, 10s));
  EXPECT_THAT(names(), ElementsAre("NSWorkspaceWillSleepNotification"));
  EXPECT_FALSE(logind.inhibitors[0].released()) << "the handler has not returned yet";
  seen_.clear();  // the handler is done with it
  // Checked without pumping the loop: dropping the last copy must close the descriptor at once,
  // not at some later turn.
  EXPECT_TRUE(logind.inhibitors[0].released());

  logind.managerSignal("PrepareForSleep", false);
  // The wake notification and the reply with the new inhibitor come separately, so both are
  // awaited before the counts are compared.
  ASSERT_TRUE(session::pumpUntil([&] { return !seen_.empty() && center.holdsInhibitor("sleep"); }, 10s));
  EXPECT_THAT(names(), ElementsAre("NSWorkspaceDidWakeNotification"));
  ASSERT_EQ(logind.inhibitors.size(), 2U) << "a new inhibitor for the next sleep";
  EXPECT_FALSE(logind.inhibitors[1].released());
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(SystemWorkspaceNotificationsTest, PowerOffAndTheSessionsActivityArrive) {
  FakeLogind logind;
  std::string error;
  ASSERT_TRUE(logind.start(systemBus_.address(), error)) << error;
  glib::SystemWorkspaceNotifications center(log_, systemBus_.address(), "unix:path=/nonexistent");
  observe(center, workspace_names::kWillPowerOff);
  observe(center, workspace_names::kSessionDidResignActive);
  observe(center, workspace_names::kSessionDidBecomeActive);
  ASSERT_TRUE(session::pumpUntil([&] { return center.settled() && center.holdsInhibitor("shutdown"); }, 10s));
  // The wait above is over once the shutdown inhibitor is held. The extra time lets the
  // subscription to the session's properties reach the bus too, since a signal sent ahead of it
  // would be lost.
  session::pumpFor(100ms);
  // All three signals leave through one connection, and the bus keeps their order, so the names
  // can be compared as a sequence.
  logind.sessionActive(false);
  logind.sessionActive(true);
  logind.managerSignal("PrepareForShutdown", true);
  ASSERT_TRUE(session::pumpUntil([&] { return seen_.size() >= 3; }, 10s));
  EXPECT_THAT(names(),
              ElementsAre("NSWorkspaceSessionDidResignActiveNotification",
                          "NSWorkspaceSessionDidBecomeActiveNotification", "NSWorkspaceWillPowerOffNotification"));
  // Only power-off takes an inhibitor; the two session observers add none.
  ASSERT_EQ(logind.inhibitors.size(), 1U);
  EXPECT_EQ(logind.inhibitors[0].what, "shutdown");
  seen_.clear();
  EXPECT_TRUE(logind.inhibitors[0].released());
}

// The bus runs but no FakeLogind is started, so nobody owns the logind name. The center must still
// settle, or anyone waiting for it would hang.
TEST_F(SystemWorkspaceNotificationsTest, WithoutLogindItLogsOnceAndStaysSilent) {
  glib::SystemWorkspaceNotifications center(log_, systemBus_.address(), "unix:path=/nonexistent");
  observe(center, workspace_names::kWillSleep);
  observe(center, workspace_names::kDidWake);
  observe(center, workspace_names::kSessionDidBecomeActive);
  ASSERT_TRUE(session::pumpUntil([&] { return center.settled(); }, 10s));
  // One line for three observers, although they concern both sleep and session activity.
  EXPECT_EQ(log_.linesContaining("no logind").size(), 1U);
  EXPECT_FALSE(center.holdsInhibitor("sleep"));
  EXPECT_TRUE(seen_.empty());
}

// Needs no bus and so no fixture. Five registrations give one line for each unreachable bus, and
// the unknown name is accepted like the others.
TEST(SystemWorkspaceNotificationsWithoutBus, WithoutASystemBusItLogsOnce) {
  sim::SimSystemLog log;
  glib::SystemWorkspaceNotifications center(log, "unix:path=/nonexistent/system", "unix:path=/nonexistent/session");
  center.addObserver("NSWorkspaceWillSleepNotification", [](const WorkspaceNotification&) {});
  center.addObserver("NSWorkspaceDidWakeNotification", [](const WorkspaceNotification&) {});
  center.addObserver("NSWorkspaceScreensDidSleepNotification", [](const WorkspaceNotification&) {});
  center.addObserver("NSWorkspaceScreensDidWakeNotification", [](const WorkspaceNotification&) {});
  center.addObserver("SomethingElse", [](const WorkspaceNotification&) {});
  EXPECT_EQ(log.linesContaining("no system bus").size(), 1U);
  EXPECT_EQ(log.linesContaining("no session bus").size(), 1U);
  // True without a single turn of the main loop, since with no connection there is no reply to
  // wait for.
  EXPECT_TRUE(center.settled());
}

// The roles are swapped here: the private bus serves as the session bus, and the system bus is the
// one that cannot be reached.
TEST_F(SystemWorkspaceNotificationsTest, TheScreenSaverAndPostedNotificationsReachEveryObserver) {
  glib::SystemWorkspaceNotifications center(log_, "unix:path=/nonexistent", systemBus_.address());
  observe(center, workspace_names::kScreensDidSleep);
  observe(center, workspace_names::kScreensDidWake);
  // Registered twice on purpose, so two signals must give three notifications: one sleep and two
  // wakes.
  observe(center, workspace_names::kScreensDidWake);
  GError* failure = nullptr;
  // A second connection plays the screen saver. It never requests a well-known name, so its
  // signals arrive only if the subscription does not insist on one as the sender.
  GDBusConnection* saver = g_dbus_connection_new_for_address_sync(
      systemBus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  ASSERT_NE(saver, nullptr);
  // The subscriptions' match rules reach the bus before the signals.
  GVariant* ping =
      g_dbus_connection_call_sync(saver, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_variant_unref(ping);
  // The call above only concerns the saver's own connection. Running the loop gives the center's
  // side time to finish subscribing.
  session::pumpFor(200ms);
  g_dbus_connection_emit_signal(saver, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                "ActiveChanged", g_variant_new("(b)", TRUE), nullptr);
  g_dbus_connection_emit_signal(saver, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                "ActiveChanged", g_variant_new("(b)", FALSE), nullptr);
  // Emitting only queues the signals; the flush writes them out before the wait begins.
  g_dbus_connection_flush_sync(saver, nullptr, nullptr);
  ASSERT_TRUE(session::pumpUntil([&] { return seen_.size() >= 3; }, 10s));
  EXPECT_THAT(names(), ElementsAre("NSWorkspaceScreensDidSleepNotification", "NSWorkspaceScreensDidWakeNotification",
                                   "NSWorkspaceScreensDidWakeNotification"))
      << "a name observed twice runs both observers";
  g_object_unref(saver);

  seen_.clear();
  // None of the observers left over from above asked for this name. The check needs no pumping, as
  // it looks only at what post() delivers directly.
  center.post({std::string(workspace_names::kDidMount), {}, std::nullopt, nullptr});
  EXPECT_TRUE(seen_.empty()) << "nobody observes it";
}

}  // namespace
}  // namespace quillet
