// A test with a private session bus of its own, a temporary folder for configuration, and a connection
// to the bus for sending signals.
#pragma once

#include <filesystem>
#include <gio/gio.h>
#include <string>

#include <gtest/gtest.h>

#include "Harkwell/GlibPtr.h"
#include "HarkwellProcesses.h"

namespace quillet::harkwell::testing {

class BusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveProgram("dbus-daemon")) {
      GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus): no private session bus";
    }
    std::string error;
    ASSERT_TRUE(bus_.start(error)) << error;
    char* folder = g_dir_make_tmp("harkwell-test-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    config_ = folder;
    g_free(folder);
  }

  void TearDown() override {
    if (connection_) {
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
    if (!config_.empty()) {
      std::filesystem::remove_all(config_);
    }
  }

  std::string defaultsPath() const { return config_ + "/harkwell/org.quillet.Harkwell.plist"; }

  /// The test's own connection to the bus, made at the first call.
  GDBusConnection* connection() {
    if (!connection_) {
      connection_.reset(g_dbus_connection_new_for_address_sync(
          bus_.address().c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr));
    }
    return connection_.get();
  }

  /// Returns once the bus has answered a call: what was sent before has been routed by then.
  void roundTrip() {
    GVariant* reply = g_dbus_connection_call_sync(connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  PrivateBus bus_;
  std::string config_;
  ObjectPtr<GDBusConnection> connection_;
};

}  // namespace quillet::harkwell::testing
