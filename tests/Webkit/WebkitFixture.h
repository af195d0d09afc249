// What the WebKit test suites share: one web context per suite (and so one
// web process serving all its tests), started the first time a suite runs,
// the skip without a desktop session, and small helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/webkit/BridgeProtocol.h"
#include "Platform/webkit/WebPages.h"
#include "tests/Webkit/WebkitSession.h"
#include "tests/session/MainLoopPump.h"

namespace quillet::webkit {

inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return session::pumpUntil(done, timeout);
}

/// The base of a suite of real WebKit tests; `Suite` is the suite itself,
/// so that each suite has a web context of its own.
template <class Suite>
class WebkitTest : public ::testing::Test {
 protected:
  /// From the suite's SetUpTestSuite: the suite's log and web context.
  static void startPages() {
    if (!test::webkitSessionUnavailable().empty()) {
      return;
    }
    log_ = new test::LinesLog;
    WebPagesOptions options;
    options.extensionFolder = QUILLET_WEBKIT_EXTENSION_FOLDER;
    options.ephemeral = true;
    options.callTimeoutMs = 5000;
    std::string why;
    pages_ = WebPages::start(*log_, options, why).release();
    ASSERT_NE(pages_, nullptr) << why;
  }

  void SetUp() override {
    if (!test::webkitSessionUnavailable().empty()) {
      GTEST_SKIP() << "no desktop session: " << test::webkitSessionUnavailable();
    }
    ASSERT_NE(pages_, nullptr);
  }

  // Kept for the whole program, as WebKit's processes are.
  static inline test::LinesLog* log_ = nullptr;
  static inline WebPages* pages_ = nullptr;
};

// A file in the temporary folder, removed with the object.
class TemporaryPage {
 public:
  TemporaryPage(const std::string& name, const std::string& html)
      : path_(std::filesystem::temp_directory_path() / name) {
    std::ofstream(path_) << html;
  }
  ~TemporaryPage() { std::filesystem::remove(path_); }
  TemporaryPage(const TemporaryPage&) = delete;
  TemporaryPage& operator=(const TemporaryPage&) = delete;
  std::string url() const { return "file://" + path_.string(); }

 private:
  std::filesystem::path path_;
};

// A client of the bridge that is not the extension.
class BridgeClient {
 public:
  // Connects asynchronously: the bridge accepts on this thread's main loop.
  explicit BridgeClient(const std::string& address) {
    bool done = false;
    auto state = std::make_pair(&connection_, &done);
    g_dbus_connection_new_for_address(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr,
        [](GObject* /*source*/, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<std::pair<GDBusConnection**, bool*>*>(data);
          GError* error = nullptr;
          *out->first = g_dbus_connection_new_for_address_finish(res, &error);
          if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
          }
          *out->second = true;
        },
        &state);
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    if (connection_ != nullptr) {
      g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
  }
  ~BridgeClient() {
    if (connection_ != nullptr) {
      g_object_unref(connection_);
    }
  }
  // The error's text, or empty when the call was answered.
  std::string call(const char* method, GVariant* parameters) {
    std::string result;
    bool done = false;
    auto finished = std::make_pair(&result, &done);
    g_dbus_connection_call(
        connection_, nullptr, kBridgeObjectPath, kBridgeInterface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<std::pair<std::string*, bool*>*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
          if (reply != nullptr) {
            g_variant_unref(reply);
          } else {
            *out->first = error->message;
            g_error_free(error);
          }
          *out->second = true;
        },
        &finished);
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return result;
  }
  bool closed() const { return g_dbus_connection_is_closed(connection_) != FALSE; }

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace quillet::webkit
