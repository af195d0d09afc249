// The desktop actions of a notification click on a private bus without
// service folders: a file manager, an application and KRunner that the test
// owns record the calls they get.
#include <chrono>
#include <gio/gio.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/glib/GioWorkspaceActions.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/NotificationServer.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

/// Owns `name` and records every call to `path` as "interface.method parameters".
class RecordingService {
 public:
  // Connects, registers the object and only then asks for the name, so whoever finds the name on
  // the bus also finds the object behind it. The name request is synchronous: once the constructor
  // returns, the test can make its calls. Just the first interface of the introspection text is
  // served.
  RecordingService(const std::string& address, const std::string& name, const std::string& path,
                   const std::string& introspection)
      : connection_(session::connectToAddress(address)) {
    info_ = g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable{&RecordingService::onCall, nullptr, nullptr, {}};
    // The object's own address goes along as user data and comes back in onCall, which is why
    // copying is deleted.
    g_dbus_connection_register_object(connection_, path.c_str(), info_->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      g_variant_unref(reply);
    }
  }
  // Closing the connection makes the bus release the name, and no further call can then reach this
  // object.
  ~RecordingService() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
  }
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;

  // Filled by onCall while the main loop runs, so it stays empty until the test pumps.
  std::vector<std::string> calls;

 private:
  static void onCall(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    // Printed without type annotations. A tuple of one element keeps its trailing comma, so a
    // query for x is recorded as ('x',).
    gchar* printed = g_variant_print(parameters, FALSE);
    static_cast<RecordingService*>(self)->calls.push_back(std::string(interface) + "." + method + " " + printed);
    g_free(printed);
    // Answers with an empty result, which fits only methods without output arguments, and frees
    // the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_;
  GDBusNodeInfo* info_ = nullptr;
};

class GioWorkspaceActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!bus_.start(dir_.path(), error)) {
      GTEST_SKIP() << "no private bus: " << error;
    }
    address_ = bus_.address();
    actions_ = std::make_unique<glib::GioWorkspaceActions>(log_, address_);
  }

  test::TempDir dir_;
  session::ClosedBus bus_;
  std::string address_;
  sim::SimSystemLog log_;
  std::unique_ptr<glib::GioWorkspaceActions> actions_;
};

TEST_F(GioWorkspaceActionsTest, SelectFileAsksTheFileManagerToShowIt) {
  RecordingService fileManager(address_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", R"(<node>
    <interface name="org.freedesktop.FileManager1"><method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/></method></interface></node>)");
  // The space in the name shows that the path is turned into a proper URI: it must arrive as %20.
  const std::string file = dir_.path() + "/a file.txt";
  test::writeFile(file, "x");
  // True means that the request went out; the call itself reaches the file manager during the pump
  // below.
  ASSERT_TRUE(actions_->selectFile(file));
  ASSERT_TRUE(session::pumpUntil([&] { return !fileManager.calls.empty(); }, 10s));
  EXPECT_THAT(fileManager.calls,
              ElementsAre("org.freedesktop.FileManager1.ShowItems (['file://" + dir_.path() + "/a%20file.txt'], '')"));
  EXPECT_FALSE(actions_->selectFile(dir_.path() + "/missing")) << "a file that is not there is not shown";
}

TEST_F(GioWorkspaceActionsTest, ActivateCallsTheApplicationUnderItsIdAndSearchAsksKRunner) {
  // The object path is the application id with its dots turned into slashes: org.example.Editor is
  // called at /org/example/Editor.
  RecordingService application(address_, "org.example.Editor", "/org/example/Editor", R"(<node>
    <interface name="org.freedesktop.Application"><method name="Activate">
      <arg type="a{sv}" direction="in"/></method></interface></node>)");
  RecordingService krunner(address_, "org.kde.krunner", "/App", R"(<node>
    <interface name="org.kde.krunner.App"><method name="query"><arg type="s" direction="in"/></method>
    </interface></node>)");
  RunningApplication editor;
  editor.bundleIdentifier = "org.example.Editor";
  ASSERT_TRUE(actions_->activateApplication(editor));
  ASSERT_TRUE(actions_->showSearchResults("invoices 2026"));
  // Both calls were sent without waiting and go to separate connections, so the test waits for
  // both and assumes no order between them.
  ASSERT_TRUE(session::pumpUntil([&] { return !application.calls.empty() && !krunner.calls.empty(); }, 10s));
  // Only the start is compared, which leaves the contents of the platform data dictionary open.
  EXPECT_THAT(application.calls, ElementsAre(::testing::StartsWith("org.freedesktop.Application.Activate (")));
  EXPECT_THAT(krunner.calls, ElementsAre("org.kde.krunner.App.query ('invoices 2026',)"));

  RunningApplication unnamed;
  EXPECT_FALSE(actions_->activateApplication(unnamed)) << "no application id, nothing to call";
}

TEST_F(GioWorkspaceActionsTest, ASearchWithoutKRunnerIsOneLogLine) {
  // Nobody owns KRunner's name here, and the answer is still true, because the failure is known
  // only when the bus replies. It then shows up as a log line.
  ASSERT_TRUE(actions_->showSearchResults("x"));
  ASSERT_TRUE(session::pumpUntil([this] { return !log_.linesContaining("KRunner").empty(); }, 10s));
  EXPECT_EQ(log_.linesContaining("KRunner").size(), 1U);
}

}  // namespace
}  // namespace quillet
