// The desktop's notification server over a private bus whose configuration
// has no service folders (so no installed server can be started on it): a
// server the test owns receives Notify and raises the signals.
#include <chrono>
#include <future>
#include <gio/gio.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/glib/FreedesktopNotifications.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

/// A bus with no service folders: only what a test owns is there.
class ClosedBus {
 public:
  bool start(const std::string& folder, std::string& error) {
    const std::string config = folder + "/bus.conf";
    test::writeFile(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + folder +
                                R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    if (!daemon_.start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, {},
                       error, false)) {
      return false;
    }
    if (!daemon_.readUntil([this] { return daemon_.out().find('\n') != std::string::npos; }, 20s)) {
      error = "dbus-daemon printed no address";
      return false;
    }
    address_ = daemon_.out().substr(0, daemon_.out().find('\n'));
    return true;
  }
  const std::string& address() const { return address_; }

 private:
  session::Child daemon_;
  std::string address_;
};

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

/// A notification server on its own connection and thread (the host's
/// queries wait for their answer), recording every call.
class TestServer {
 public:
  struct Notified {
    std::string appName;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string hints;  // the hints printed
    int32_t expire = 0;
    uint32_t id = 0;
  };

  explicit TestServer(const std::string& address, std::vector<std::string> capabilities = {"actions", "body-markup"})
      : capabilities_(std::move(capabilities)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    thread_ = std::thread([this, address, &ready] {
      g_main_context_push_thread_default(context_);
      connection_ = connect(address);
      info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable{&TestServer::onCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info_->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) {
        g_variant_unref(reply);
      }
      ready.set_value();
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_dbus_node_info_unref(info_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  ~TestServer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void emit(const char* signal, GVariant* body) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, body, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  std::vector<Notified> notified() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return notified_;
  }
  std::vector<uint32_t> closed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  static void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
      Notified n;
      const char* app = nullptr;
      guint32 replaces = 0;
      const char* icon = nullptr;
      const char* summary = nullptr;
      const char* body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &n.expire);
      n.appName = app;
      n.summary = summary;
      n.body = body;
      const char* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) {
        n.actions.emplace_back(action);
      }
      g_variant_iter_free(actions);
      gchar* printed = g_variant_print(hints, TRUE);
      n.hints = printed;
      g_free(printed);
      g_variant_unref(hints);
      const std::lock_guard<std::mutex> lock(self->mutex_);
      n.id = static_cast<uint32_t>(self->notified_.size() + 7);
      self->notified_.push_back(n);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        const std::lock_guard<std::mutex> lock(self->mutex_);
        self->closed_.push_back(id);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const std::string& capability : self->capabilities_) {
        g_variant_builder_add(&names, "s", capability.c_str());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "quillet", "1", "1.2"));
    }
  }

  std::vector<std::string> capabilities_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::mutex mutex_;
  std::vector<Notified> notified_;
  std::vector<uint32_t> closed_;
};

class FreedesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!bus_.start(dir_.path(), error)) {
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
    r.actions = {{"default", ""}, {"action", "Open"}};
    r.soundName = "bell";
    return r;
  }

  /// Schedules and waits until the server has it and its answer is back.
  uint64_t show(TestServer& server, const UserNotificationRequest& r) {
    const size_t before = server.notified().size();
    const uint64_t id = center_->schedule(r);
    EXPECT_TRUE(session::pumpUntil([&] { return server.notified().size() > before; }, 10s));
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
  quiet.soundName.reset();
  quiet.suppressSound = true;
  quiet.actions = {{"default", ""}};
  show(server, quiet);
  ASSERT_EQ(server.notified().size(), 2U);
  const TestServer::Notified n = server.notified()[0];
  EXPECT_EQ(n.appName, "Notifier");
  EXPECT_EQ(n.summary, "Title");
  EXPECT_EQ(n.body, "<b>Sub</b>\nText");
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
  GDBusConnection* stranger = connect(bus_.address());
  g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", server.notified()[0].id, "default"), nullptr);
  g_dbus_connection_flush_sync(stranger, nullptr, nullptr);
  session::pumpFor(100ms);
  EXPECT_THAT(activations_, IsEmpty());

  server.emit("ActionInvoked", g_variant_new("(us)", server.notified()[0].id, "default"));
  server.emit("ActionInvoked", g_variant_new("(us)", server.notified()[1].id, "action"));
  server.emit("ActionInvoked", g_variant_new("(us)", 999U, "default"));
  ASSERT_TRUE(session::pumpUntil([this] { return activations_.size() >= 2; }, 10s));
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
  EXPECT_THAT(server.closed(), ElementsAre(server.notified()[0].id));
  server.emit("NotificationClosed", g_variant_new("(uu)", server.notified()[1].id, 2U));
  ASSERT_TRUE(session::pumpUntil([this] { return !closed_.empty(); }, 10s));
  EXPECT_THAT(closed_, ElementsAre(second));
}

TEST_F(FreedesktopNotificationsTest, AServerThatGoesAwayTakesItsNotificationsAlong) {
  auto server = std::make_unique<TestServer>(bus_.address());
  ASSERT_TRUE(center_->isAvailable());
  const uint64_t id = show(*server, request());
  server.reset();
  ASSERT_TRUE(session::pumpUntil([this] { return !closed_.empty(); }, 10s));
  EXPECT_THAT(closed_, ElementsAre(id));
  EXPECT_FALSE(center_->isAvailable());
}

TEST_F(FreedesktopNotificationsTest, NotifyToNoServerIsOneLogLineNotAWait) {
  const uint64_t id = center_->schedule(request());
  EXPECT_NE(id, 0U);
  ASSERT_TRUE(session::pumpUntil([this] { return !closed_.empty(); }, 10s));
  center_->schedule(request());
  session::pumpFor(100ms);
  EXPECT_EQ(log_.linesContaining("did not show it").size(), 1U);
}

}  // namespace
}  // namespace quillet
