// Growl over GNTP against a GNTP server of the test's own, on a free
// loopback port and the test's main loop: what arrives, what the server's
// answers and callbacks do, and servers that are absent, refuse, send
// garbage, answer slowly or close in the middle of an answer.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/glib/GntpGrowl.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/MainLoopPump.h"
#include "tests/support/Loopback.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Plays a GNTP server in the same process as the Growl client and compares what each side saw.
// Bytes go from an asynchronous read into the connection's buffer; a complete message is cut out,
// has its key hash checked, is stored and is then handed to a responder that a test may replace.
// The server moves only while the test pumps the main loop, so tests wait for a condition, or pump
// for a fixed time to show that nothing more happens. Where there is a server it is created first,
// because the client needs its port.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 1, 2, 3};

// Changes ASCII letters only, whatever the locale, so UTF-8 bytes pass through untouched.
std::string lowercase(std::string text) {
  for (char& c : text) {
    c = g_ascii_tolower(c);
  }
  return text;
}

std::string hexDigest(GChecksumType type, const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(type);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  std::string hex = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return hex;
}

// The 64 bytes are enough for SHA-512, the longest digest used here. GLib takes length as the room
// available and sets it to the size written, so a SHA-256 digest is cut to 32 bytes.
std::string rawDigest(GChecksumType type, const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(type);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  std::string digest(64, '\0');
  gsize length = digest.size();
  g_checksum_get_digest(checksum, reinterpret_cast<guint8*>(digest.data()), &length);
  g_checksum_free(checksum);
  digest.resize(length);
  return digest;
}

// Two digits make one byte, so "0aff" gives the bytes 10 and 255. An odd digit at the end is
// ignored.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(g_ascii_xdigit_value(hex[i]) * 16 + g_ascii_xdigit_value(hex[i + 1])));
  }
  return bytes;
}

/// Runs `task` on the main loop after `delay`.
void later(std::chrono::milliseconds delay, std::function<void()> task) {
  // The task has to outlive this call, so it is held on the heap. Returning G_SOURCE_REMOVE makes
  // it run once, and GLib then calls the second function, which deletes it.
  auto* held = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

using Headers = std::map<std::string, std::string>;  // lower-case names

/// One message as the server read it.
struct Request {
  std::string type;  // REGISTER or NOTIFY
  std::string firstLine;
  Headers headers;
  std::vector<Headers> blocks;  // a REGISTER's notifications
  std::map<std::string, std::string> resources;
  // The message exactly as it arrived, kept so that a test can search it for text that must not be
  // sent, such as the password.
  std::string raw;
  // Monotonic time in microseconds, used to put messages from different connections in order.
  std::int64_t receivedAt = 0;
  // Stays false when the first line carries no key hash, which tells a message without a password
  // from one with a hash that does not match.
  bool keyHashChecked = false;
  bool keyHashMatches = false;
};

/// Reads a block of header lines ending in an empty line, from `at`.
bool readBlock(const std::string& buffer, size_t& at, Headers& headers) {
  // When the empty line has not arrived yet, neither at nor headers is touched and the caller can
  // try again with more data.
  const size_t end = buffer.find("\r\n\r\n", at);
  if (end == std::string::npos) {
    return false;
  }
  size_t line = at;
  // The last header line ends at end itself, so the position after it is end + 2 and the loop
  // stops. For "A: 1" followed by the empty line, end is 4, the line runs from 0 to 4, and the
  // next position is 6.
  while (line < end + 2) {
    const size_t lineEnd = buffer.find("\r\n", line);
    const std::string text = buffer.substr(line, lineEnd - line);
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
      std::string value = text.substr(colon + 1);
      // Drops the spaces after the colon. A value of nothing but spaces becomes empty, because the
      // search then answers npos and the erase takes the whole text.
      value.erase(0, value.find_first_not_of(' '));
      headers[lowercase(text.substr(0, colon))] = value;
    }
    line = lineEnd + 2;
  }
  at = end + 4;
  return true;
}

/// A complete message at the start of `buffer`, and its length.
std::optional<Request> readRequest(const std::string& buffer, size_t& length) {
  // Parsing starts at the beginning of the buffer each time and keeps no state between calls. An
  // incomplete message answers nullopt and leaves length alone, so the caller removes nothing from
  // the buffer.
  Request request;
  const size_t firstEnd = buffer.find("\r\n");
  if (firstEnd == std::string::npos) {
    return std::nullopt;
  }
  request.firstLine = buffer.substr(0, firstEnd);
  size_t at = firstEnd + 2;
  if (!readBlock(buffer, at, request.headers)) {
    return std::nullopt;
  }
  // The type starts after the nine characters of "GNTP/1.0 ". In "GNTP/1.0 NOTIFY NONE" the next
  // space is at 15, which leaves 15 - 9 = 6 characters.
  request.type = request.firstLine.substr(9, request.firstLine.find(' ', 9) - 9);
  if (request.type == "REGISTER") {
    // A REGISTER goes on after its own headers with one block for each notification it announces,
    // and they have to be read before any resources.
    const int count = std::stoi(request.headers["notifications-count"]);
    for (int i = 0; i < count; ++i) {
      Headers block;
      if (!readBlock(buffer, at, block)) {
        return std::nullopt;
      }
      request.blocks.push_back(block);
    }
  }
  size_t resourceCount = 0;
  for (const auto& [name, value] : request.headers) {
    // One resource section is expected for each header of the message that refers to one; the
    // blocks of a REGISTER are not searched for references.
    resourceCount += value.starts_with("x-growl-resource://") ? 1 : 0;
  }
  for (size_t i = 0; i < resourceCount; ++i) {
    Headers resource;
    if (!readBlock(buffer, at, resource)) {
      return std::nullopt;
    }
    const size_t size = std::stoul(resource["length"]);
    // The four extra bytes are the line end after the data and the empty line. Waiting for them as
    // well keeps them from being taken for the start of the next message.
    if (buffer.size() < at + size + 4) {
      return std::nullopt;
    }
    // Taken by its length and not by searching for a line end, since picture data may contain line
    // ends and zero bytes, as kPng does.
    request.resources[resource["identifier"]] = buffer.substr(at, size);
    EXPECT_EQ(buffer.substr(at + size, 4), "\r\n\r\n");
    at += size + 4;
  }
  length = at;
  request.raw = buffer.substr(0, at);
  return request;
}

/// A GNTP server on the loopback address, answering on the main loop.
class TestServer {
 public:
  // Held through a pointer in the server's list, because the pending read and the tests keep its
  // address while the list grows. It stays in the list after it has closed, so its requests can
  // still be examined.
  struct Connection {
    TestServer* server = nullptr;
    GSocketConnection* socket = nullptr;
    std::string buffer;
    std::vector<Request> requests;
    // The asynchronous read writes here after readMore has returned, so the buffer must belong to
    // the connection and not to a function.
    std::array<char, 8192> chunk{};
    // Set when a read ends without data, whether the client closed, an error occurred or the
    // server's destructor cancelled it.
    bool peerClosed = false;

    void send(const std::string& text) const {
      // The result is ignored on purpose of the callers: a client may have hung up by the time a
      // second answer is written, as when a callback is repeated.
      g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(socket)), text.data(), text.size(), nullptr,
                                nullptr, nullptr);
    }
    void close() const { g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr); }
    /// A -CALLBACK for this connection's notification.
    void callback(const std::string& result) const {
      // Echoes the id and context of the last request on this connection. That request must have
      // asked for a callback, or at() throws for the missing header.
      const Headers& headers = requests.back().headers;
      send("GNTP/1.0 -CALLBACK NONE\r\nResponse-Action: NOTIFY\r\nNotification-ID: " + headers.at("notification-id") +
           "\r\nNotification-Callback-Result: " + result +
           "\r\nNotification-Callback-Timestamp: 2026-01-01 10:00:00Z\r\nNotification-Callback-Context: " +
           headers.at("notification-callback-context") +
           "\r\nNotification-Callback-Context-Type: " + headers.at("notification-callback-context-type") + "\r\n\r\n");
    }
  };
  using Responder = std::function<void(Connection&, const Request&)>;

  TestServer() {
    service_ = g_socket_service_new();
    int listeningPort = 0;
    // The port is known before the client is made and is copied into the public field only once
    // the listener has accepted the socket; otherwise it stays 0.
    const int descriptor = test::listenOnLoopback(listeningPort);
    GSocket* socket = descriptor >= 0 ? g_socket_new_from_fd(descriptor, nullptr) : nullptr;
    EXPECT_NE(socket, nullptr);
    if (socket != nullptr) {
      EXPECT_TRUE(g_socket_listener_add_socket(G_SOCKET_LISTENER(service_), socket, nullptr, nullptr));
      g_object_unref(socket);
      port = static_cast<std::uint16_t>(listeningPort);
    }
    g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
    g_socket_service_start(service_);
  }
  ~TestServer() {
    g_socket_service_stop(service_);
    // Cancelling does not end the reads at once: their callbacks still run on the main loop and
    // use the connections. The pump lets them return before the sockets are released and the
    // connections destroyed.
    g_cancellable_cancel(cancellable_);
    session::pumpUntil([this] { return pendingReads_ == 0; }, 2s);
    for (auto& connection : connections) {
      g_io_stream_close(G_IO_STREAM(connection->socket), nullptr, nullptr);
      g_object_unref(connection->socket);
    }
    g_object_unref(cancellable_);
    g_object_unref(service_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Copies of the messages from all connections, sorted by arrival, since the client may spread
  // its messages over several connections.
  std::vector<Request> requests() const {
    std::vector<Request> all;
    for (const auto& connection : connections) {
      all.insert(all.end(), connection->requests.begin(), connection->requests.end());
    }
    std::sort(all.begin(), all.end(), [](const Request& a, const Request& b) { return a.receivedAt < b.receivedAt; });
    return all;
  }
  size_t requestCount(const std::string& type) const {
    size_t count = 0;
    for (const auto& connection : connections) {
      count += static_cast<size_t>(std::count_if(connection->requests.begin(), connection->requests.end(),
                                                 [&type](const Request& r) { return r.type == type; }));
    }
    return count;
  }
  // Counts by what the server has read, so a connection the client has closed still counts until
  // the main loop delivers the end of its stream.
  size_t openConnections() const {
    return static_cast<size_t>(std::count_if(connections.begin(), connections.end(),
                                             [](const auto& connection) { return !connection->peerClosed; }));
  }
  /// The connection of the last NOTIFY accepted.
  Connection* lastNotify() const {
    // Runs through the connections in the order they were accepted and lets a later match replace
    // an earlier one.
    Connection* last = nullptr;
    for (const auto& connection : connections) {
      if (!connection->requests.empty() && connection->requests.back().type == "NOTIFY") {
        last = connection.get();
      }
    }
    return last;
  }

  static std::string ok(const std::string& action) {
    return "GNTP/1.0 -OK NONE\r\nResponse-Action: " + action + "\r\nOrigin-Software-Name: test\r\n\r\n";
  }
  static std::string error(int code, const std::string& description) {
    return "GNTP/1.0 -ERROR NONE\r\nError-Code: " + std::to_string(code) + "\r\nError-Description: " + description +
           "\r\n\r\n";
  }

  std::uint16_t port = 0;
  std::string password;
  /// Answers -OK by default; a wrong key hash is refused with 400.
  Responder respond = [](Connection& connection, const Request& request) {
    if (request.keyHashChecked && !request.keyHashMatches) {
      connection.send(error(400, "Not authorized"));
      return;
    }
    connection.send(ok(request.type));
  };
  std::vector<std::unique_ptr<Connection>> connections;
  // The peak of openConnections(), updated at each accept; ThousandNotificationsAtOnce uses it to
  // check that the client limits itself.
  size_t mostOpenAtOnce = 0;

 private:
  static gboolean incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    auto* server = static_cast<TestServer*>(data);
    auto connection = std::make_unique<Connection>();
    connection->server = server;
    // The service lends the socket for the length of the signal handler, so a reference of its own
    // is needed to keep it open afterwards.
    connection->socket = G_SOCKET_CONNECTION(g_object_ref(socket));
    // Taken before the move, which leaves the local pointer empty.
    Connection* raw = connection.get();
    server->connections.push_back(std::move(connection));
    server->mostOpenAtOnce = std::max(server->mostOpenAtOnce, server->openConnections());
    server->readMore(*raw);
    return TRUE;
  }

  // Starts a single read; the next one starts only after read() has dealt with the data, so a
  // connection never has two reads writing into chunk.
  void readMore(Connection& connection) {
    ++pendingReads_;
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection.socket)), connection.chunk.data(),
                              connection.chunk.size(), G_PRIORITY_DEFAULT, cancellable_, read, &connection);
  }

  static void read(GObject* source, GAsyncResult* result, gpointer data) {
    auto& connection = *static_cast<Connection*>(data);
    TestServer& server = *connection.server;
    // Counted down before anything else, so that cancelled and failed reads count as finished too
    // and the destructor's wait can end.
    --server.pendingReads_;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (count <= 0) {
      connection.peerClosed = true;
      return;
    }
    connection.buffer.append(connection.chunk.data(), static_cast<size_t>(count));
    size_t length = 0;
    // One chunk may complete several messages or none. The loop takes out each complete one, and
    // the rest stays in the buffer for the next read.
    while (std::optional<Request> request = readRequest(connection.buffer, length)) {
      connection.buffer.erase(0, length);
      request->receivedAt = g_get_monotonic_time();
      server.checkKeyHash(*request);
      // Stored before the responder runs, because callback() looks for its headers in the last
      // stored request. The hash is checked even earlier, since the default responder decides by
      // it.
      connection.requests.push_back(*request);
      server.respond(connection, connection.requests.back());
    }
    server.readMore(connection);
  }

  void checkKeyHash(Request& request) const {
    // "GNTP/1.0 TYPE NONE ALG:HASH.SALT"
    const size_t last = request.firstLine.rfind(' ');
    const std::string part = request.firstLine.substr(last + 1);
    const size_t colon = part.find(':');
    const size_t dot = part.find('.');
    // Without a password the last word is just NONE, which has neither a colon nor a dot, and the
    // message is left unchecked.
    if (colon == std::string::npos || dot == std::string::npos) {
      return;
    }
    request.keyHashChecked = true;
    const std::string algorithm = part.substr(0, colon);
    const GChecksumType type = algorithm == "SHA512" ? G_CHECKSUM_SHA512 : G_CHECKSUM_SHA256;
    // The key is the raw digest of the password followed by the salt's bytes, and what the client
    // sends is the hex digest of that key. The server can therefore compare without the password
    // ever being transmitted.
    const std::string key = rawDigest(type, password + fromHex(part.substr(dot + 1)));
    // The hash lies between the colon and the dot: in "SHA256:AB.CD" they are at 6 and 9, which
    // gives two characters from 7. It is put in lower case because hexDigest writes lower case.
    request.keyHashMatches = lowercase(part.substr(colon + 1, dot - colon - 1)) == hexDigest(type, key);
  }

  GSocketService* service_ = nullptr;
  GCancellable* cancellable_ = g_cancellable_new();
  int pendingReads_ = 0;
};

/// A loopback port where nothing listens.
std::uint16_t closedPort() {
  // Binding to port 0 makes the system choose a free port. The socket never listens and is closed
  // again, so a connection to that number is refused as long as no other program takes it.
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, address, TRUE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const std::uint16_t port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  return port;
}

class GntpGrowlTest : public ::testing::Test {
 protected:
  void makeGrowl(std::uint16_t port, glib::GntpLimits limits = {}) {
    // The settings are given as a function that reads password_ when it is called, so a test sets
    // password_ first. On a second call the new client is built before the old one is destroyed.
    growl_ = std::make_unique<glib::GntpGrowl>(
        log_, [this, port] { return glib::GntpSettings{.host = "127.0.0.1", .port = port, .password = password_}; },
        limits);
  }
  void registerApp() {
    growl_->registerApplication({.applicationName = "Test App", .notificationNames = {"Message", "Alert"}});
  }
  static GrowlNotification message(const std::string& title) {
    GrowlNotification notification;
    notification.title = title;
    notification.notificationName = "Message";
    return notification;
  }
  bool waitForLog(size_t lines = 1) {
    return session::pumpUntil([&] { return log_.lines.size() >= lines; }, 5s);
  }
  /// Registers and posts `count` notifications that count their clicks in
  /// `clicks`; answers the one line logged, or "" (and a failure) when the
  /// log does not hold exactly one line a little later.
  std::string oneLogLineAfter(int count, int& clicks) {
    registerApp();
    for (int i = 0; i < count; ++i) {
      growl_->notify(message("n"), [&clicks] { ++clicks; });
    }
    EXPECT_TRUE(waitForLog());
    // The wait ends at the first line; the extra time lets any further lines arrive, so that the
    // count of one means something.
    session::pumpFor(300ms);
    EXPECT_EQ(log_.lines.size(), 1U);
    return log_.lines.size() == 1 ? log_.lines[0] : std::string();
  }

  void TearDown() override {
    // Closing cancels what is under way; the cancelled calls return on the
    // main loop and release the connections.
    growl_.reset();
    session::pumpFor(20ms);
  }

  // The client refers to the log and its settings function reads password_, so both are declared
  // before growl_ and outlive it.
  sim::SimSystemLog log_;
  std::string password_;
  std::unique_ptr<glib::GntpGrowl> growl_;
};

TEST(GntpSettingsTest, ReadFromTheUserDefaults) {
  struct Case {
    std::optional<ScriptValue> host, port, password;
    glib::GntpSettings expected;
  };
  // A value that cannot be used falls back to the default: an empty host, a host or password that
  // is not text, a port that is not a number, 0, or 70000, which is above the 65535 a port can
  // hold. A port written as text, "6000", is accepted.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, {.host = "127.0.0.1", .port = 23053, .password = ""}},
      {ScriptValue("growl.example"),
       ScriptValue::int32(5000),
       ScriptValue("pw"),
       {.host = "growl.example", .port = 5000, .password = "pw"}},
      {ScriptValue(""),
       ScriptValue("6000"),
       ScriptValue::int32(7),
       {.host = "127.0.0.1", .port = 6000, .password = ""}},
      {ScriptValue::int32(1),
       ScriptValue::int32(70000),
       std::nullopt,
       {.host = "127.0.0.1", .port = 23053, .password = ""}},
      {std::nullopt, ScriptValue::int32(0), std::nullopt, {.host = "127.0.0.1", .port = 23053, .password = ""}},
      {std::nullopt, ScriptValue("port"), std::nullopt, {.host = "127.0.0.1", .port = 23053, .password = ""}},
  };
  for (const Case& c : cases) {
    sim::SimUserDefaults defaults;
    const std::vector<std::pair<const char*, const std::optional<ScriptValue>*>> keys = {
        {glib::kGrowlHostKey, &c.host}, {glib::kGrowlPortKey, &c.port}, {glib::kGrowlPasswordKey, &c.password}};
    for (const auto& [key, value] : keys) {
      // An absent value leaves the key unset, which is a different case from storing an empty one.
      if (*value) {
        defaults.setObject(key, **value);
      }
    }
    const glib::GntpSettings settings = glib::gntpSettingsFrom(defaults);
    EXPECT_EQ(settings.host, c.expected.host);
    EXPECT_EQ(settings.port, c.expected.port);
    EXPECT_EQ(settings.password, c.expected.password);
  }
}

TEST_F(GntpGrowlTest, RegisterThenNotifyWithHeadersAndPicture) {
  TestServer server;
  // The registration is answered late: the notification waits for it.
  std::int64_t registerAnsweredAt = 0;
  server.respond = [&](TestServer::Connection& connection, const Request& request) {
    if (request.type != "REGISTER") {
      connection.send(TestServer::ok(request.type));
      return;
    }
    later(50ms, [&registerAnsweredAt, &connection] {
      registerAnsweredAt = g_get_monotonic_time();
      connection.send(TestServer::ok("REGISTER"));
    });
  };
  makeGrowl(server.port);
  registerApp();
  int clicks = 0;
  growl_->notify({.title = "Title \xC3\xA9",
                  .description = "Sub\nBody",
                  .notificationName = "Alert",
                  .identifier = "rec-1",
                  .picturePNG = kPng,
                  .sticky = true,
                  .priority = 0},
                 [&clicks] { ++clicks; });
  // Waiting for the NOTIFY covers the registration too, because the client holds the notification
  // back until the REGISTER has been answered.
  ASSERT_TRUE(session::pumpUntil([&] { return server.requestCount("NOTIFY") == 1; }, 5s));

  const std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  const Request& registration = requests[0];
  EXPECT_EQ(registration.firstLine, "GNTP/1.0 REGISTER NONE");
  EXPECT_EQ(registration.headers.at("application-name"), "Test App");
  EXPECT_EQ(registration.headers.at("notifications-count"), "2");
  ASSERT_EQ(registration.blocks.size(), 2U);
  EXPECT_EQ(registration.blocks[0].at("notification-name"), "Message");
  EXPECT_EQ(registration.blocks[1].at("notification-name"), "Alert");
  EXPECT_EQ(registration.blocks[1].at("notification-enabled"), "True");

  const Request& notify = requests[1];
  // The responder notes the time just before it sends the late answer, so a NOTIFY sent without
  // waiting would arrive earlier than that and fail here.
  EXPECT_GE(notify.receivedAt, registerAnsweredAt);
  EXPECT_EQ(notify.firstLine, "GNTP/1.0 NOTIFY NONE");
  EXPECT_EQ(notify.headers.at("application-name"), "Test App");
  EXPECT_EQ(notify.headers.at("notification-name"), "Alert");
  EXPECT_EQ(notify.headers.at("notification-title"), "Title \xC3\xA9");
  // A header value has to stay on one line, so the line break in "Sub\nBody" arrives as a space.
  EXPECT_EQ(notify.headers.at("notification-text"), "Sub Body");
  EXPECT_EQ(notify.headers.at("notification-sticky"), "True");
  EXPECT_EQ(notify.headers.at("notification-priority"), "0");
  EXPECT_EQ(notify.headers.at("notification-coalescing-id"), "rec-1");
  const std::string png(kPng.begin(), kPng.end());
  const std::string id = hexDigest(G_CHECKSUM_MD5, png);
  // The picture is named by the MD5 of its bytes. The header refers to it by that name, and the
  // data follows after the headers as a resource.
  EXPECT_EQ(notify.headers.at("notification-icon"), "x-growl-resource://" + id);
  ASSERT_EQ(notify.resources.count(id), 1U);
  EXPECT_EQ(notify.resources.at(id), png);
  EXPECT_FALSE(notify.headers.at("notification-callback-context").empty());
  EXPECT_FALSE(notify.headers.at("notification-callback-context-type").empty());
  EXPECT_EQ(notify.headers.at("notification-id"), notify.headers.at("notification-callback-context"));
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_EQ(clicks, 0);
  // Registered once: a second notification goes straight out.
  growl_->notify(message("second"), nullptr);
  ASSERT_TRUE(session::pumpUntil([&] { return server.requestCount("NOTIFY") == 2; }, 5s));
  EXPECT_EQ(server.requestCount("REGISTER"), 1U);
  // This notification was posted without a click handler, so it must not ask the server for a
  // callback.
  EXPECT_EQ(server.requests().back().headers.count("notification-callback-context"), 0U);
}

TEST_F(GntpGrowlTest, PasswordGoesAsKeyHash) {
  TestServer server;
  // The non-ASCII letter makes sure that both sides hash the same UTF-8 bytes.
  server.password = "s3cret p\xC3\xA4ss";
  password_ = server.password;
  makeGrowl(server.port);
  registerApp();
  growl_->notify(message("one"), nullptr);
  ASSERT_TRUE(session::pumpUntil([&] { return server.requestCount("NOTIFY") == 1; }, 5s));
  const std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const Request& request : requests) {
    EXPECT_TRUE(request.keyHashChecked) << request.firstLine;
    EXPECT_TRUE(request.keyHashMatches) << request.firstLine;
    // Searches the whole message, headers included, for the readable part of the password.
    EXPECT_EQ(request.raw.find("s3cret"), std::string::npos);
  }
  // A fresh salt for every message.
  EXPECT_NE(requests[0].firstLine.substr(requests[0].firstLine.find('.')),
            requests[1].firstLine.substr(requests[1].firstLine.find('.')));
  EXPECT_TRUE(log_.lines.empty());

  // The wrong password: the server refuses, one line, without the password.
  password_ = "wrong";
  makeGrowl(server.port);
  registerApp();
  growl_->notify(message("two"), nullptr);
  ASSERT_TRUE(waitForLog());
  session::pumpFor(100ms);
  ASSERT_EQ(log_.lines.size(), 1U);
  EXPECT_NE(log_.lines[0].find("400"), std::string::npos) << log_.lines[0];
  // The text "wrong" is the password itself, so this shows that the log line does not repeat it.
  EXPECT_EQ(log_.lines[0].find("wrong"), std::string::npos);
}

TEST_F(GntpGrowlTest, ErrorAnswersAreLoggedOnce) {
  struct Case {
    std::string refused;  // the message type the server refuses
    int code;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"REGISTER", 303, "Required header missing"},
      {"NOTIFY", 402, "Unknown notification"},
      {"NOTIFY", 401, "Unknown application"},
  };
  for (const Case& c : cases) {
    // The log belongs to the fixture and lives through the whole loop, while oneLogLineAfter
    // expects exactly one line for each case.
    log_.lines.clear();
    TestServer server;
    server.respond = [&c](TestServer::Connection& connection, const Request& request) {
      connection.send(request.type == c.refused ? TestServer::error(c.code, c.description)
                                                : TestServer::ok(request.type));
    };
    makeGrowl(server.port);
    int clicks = 0;
    // Five notifications meet the same refusal, and the log must still get a single line that
    // names the code, the description and the refused message type.
    const std::string line = oneLogLineAfter(5, clicks);
    EXPECT_NE(line.find(std::to_string(c.code) + " " + c.description), std::string::npos) << c.code << line;
    EXPECT_NE(line.find(c.refused), std::string::npos) << line;
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(growl_->openConnections(), 0U);
  }
}

TEST_F(GntpGrowlTest, CallbackResults) {
  struct Case {
    std::string result;
    int clicks;
  };
  // Each result is tried in both of its spellings, and only the two for a click may run the
  // handler.
  const std::vector<Case> cases = {{"CLICKED", 1}, {"CLICK", 1},    {"CLOSED", 0},
                                   {"CLOSE", 0},   {"TIMEDOUT", 0}, {"TIMEOUT", 0}};
  for (const Case& c : cases) {
    TestServer server;
    makeGrowl(server.port);
    registerApp();
    int clicks = 0;
    growl_->notify(message("click me"), [&clicks] { ++clicks; });
    ASSERT_TRUE(session::pumpUntil([&] { return server.requestCount("NOTIFY") == 1; }, 5s));
    // The server has the NOTIFY, but its -OK may still be on the way. Once that is handled, the
    // connection must remain open for the callback.
    session::pumpFor(20ms);
    EXPECT_EQ(growl_->openConnections(), 1U) << "kept for the callback";
    TestServer::Connection* connection = server.lastNotify();
    ASSERT_NE(connection, nullptr);
    connection->callback(c.result);
    // A server that repeats itself still clicks once.
    connection->callback(c.result);
    // Both ends are checked: first the client lets go of the connection, then the server reads the
    // end of the stream.
    ASSERT_TRUE(session::pumpUntil([&] { return growl_->openConnections() == 0; }, 5s)) << c.result;
    ASSERT_TRUE(session::pumpUntil([&] { return connection->peerClosed; }, 5s)) << c.result;
    EXPECT_EQ(clicks, c.clicks) << c.result;
    EXPECT_TRUE(log_.lines.empty()) << c.result;
  }
}

TEST_F(GntpGrowlTest, CallbackConnectionsCloseAfterTheirTime) {
  TestServer server;
  glib::GntpLimits limits;
  // A tenth of a second makes the ordinary notification expire quickly. The 300 ms pumped later
  // are three times that, enough to show that the sticky one is not bound by the limit.
  limits.callbackSeconds = 0.1;
  makeGrowl(server.port, limits);
  registerApp();
  int clicks = 0;
  growl_->notify(message("plain"), [&clicks] { ++clicks; });
  GrowlNotification sticky = message("sticky");
  sticky.sticky = true;
  growl_->notify(sticky, [&clicks] { ++clicks; });
  ASSERT_TRUE(session::pumpUntil([&] { return server.requestCount("NOTIFY") == 2; }, 5s));
  // The non-sticky one is given up; the sticky one still waits.
  ASSERT_TRUE(session::pumpUntil([&] { return growl_->openConnections() == 1; }, 5s));
  session::pumpFor(300ms);
  EXPECT_EQ(growl_->openConnections(), 1U);
  // Connections are accepted in either order: the open one is the sticky one.
  ASSERT_TRUE(session::pumpUntil([&] { return server.openConnections() == 1; }, 5s));
  // With one connection left open the search has a single match, and its header proves that the
  // sticky one survived.
  auto open = std::find_if(server.connections.begin(), server.connections.end(),
                           [](const auto& connection) { return !connection->peerClosed; });
  ASSERT_NE(open, server.connections.end());
  TestServer::Connection* connection = open->get();
  EXPECT_EQ(connection->requests.back().headers.at("notification-sticky"), "True");
  connection->callback("CLICKED");
  ASSERT_TRUE(session::pumpUntil([&] { return clicks == 1; }, 5s));
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(GntpGrowlTest, BadServersGiveOneLogLine) {
  struct Case {
    std::string name;
    std::function<void(TestServer::Connection&, const Request&)> respond;
    std::string logged;
  };
  // The binary answer is built with an explicit length because it contains a zero byte, which
  // would otherwise end the text. The endless one sends 100000 characters without a line end, so
  // the client has to give up on it instead of collecting more.
  const std::vector<Case> cases = {
      {"garbage", [](TestServer::Connection& c, const Request&) { c.send("HTTP/1.1 400 Bad Request\r\n\r\n"); },
       "not GNTP"},
      {"binary", [](TestServer::Connection& c, const Request&) { c.send(std::string("\x16\x03\x01\x00\xFF", 5)); },
       "not GNTP"},
      {"endless",
       [](TestServer::Connection& c, const Request&) { c.send("GNTP/1.0 -OK NONE\r\nX: " + std::string(100000, 'x')); },
       "not GNTP"},
      {"silent", [](TestServer::Connection&, const Request&) {}, "did not answer within 0.2 s"},
      {"mid-message",
       [](TestServer::Connection& c, const Request&) {
         c.send("GNTP/1.0 -OK NONE\r\nResponse-Act");
         c.close();
       },
       "in the middle of its answer"},
      {"hang-up", [](TestServer::Connection& c, const Request&) { c.close(); }, "without answering"},
  };
  for (const Case& c : cases) {
    log_.lines.clear();
    TestServer server;
    server.respond = c.respond;
    glib::GntpLimits limits;
    // Shortened so that the silent server is given up quickly; the same 0.2 appears in the log
    // line expected for it.
    limits.answerSeconds = 0.2;
    makeGrowl(server.port, limits);
    int clicks = 0;
    const std::string line = oneLogLineAfter(20, clicks);
    EXPECT_NE(line.find(c.logged), std::string::npos) << c.name << ": " << line;
    // The one line also tells how many were lost. These servers spoil the answer to the
    // registration already, so the 20 notifications waiting for it are dropped together.
    EXPECT_NE(line.find("20 notifications dropped"), std::string::npos) << c.name << ": " << line;
    EXPECT_EQ(growl_->openConnections(), 0U) << c.name;
    EXPECT_EQ(clicks, 0);
  }
}

TEST_F(GntpGrowlTest, AbsentServerGivesOneLogLine) {
  const std::uint16_t port = closedPort();
  makeGrowl(port);
  registerApp();
  for (int i = 0; i < 50; ++i) {
    growl_->notify(message("nobody"), nullptr);
  }
  ASSERT_TRUE(waitForLog());
  // Later notifications try again, and are not logged one by one.
  for (int i = 0; i < 50; ++i) {
    growl_->notify(message("still nobody"), nullptr);
    // Pumping between the posts lets attempts fail one after another, so the test covers repeated
    // failures and not just one batch.
    session::pumpFor(2ms);
  }
  session::pumpFor(100ms);
  ASSERT_EQ(log_.lines.size(), 1U);
  EXPECT_NE(log_.lines[0].find("could not connect"), std::string::npos) << log_.lines[0];
  EXPECT_NE(log_.lines[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << log_.lines[0];
  EXPECT_EQ(growl_->openConnections(), 0U);
}

TEST_F(GntpGrowlTest, ThousandNotificationsAtOnce) {
  TestServer server;
  makeGrowl(server.port);
  registerApp();
  int clicks = 0;
  for (int i = 0; i < 1000; ++i) {
    growl_->notify(message("flood " + std::to_string(i)), [&clicks] { ++clicks; });
  }
  ASSERT_TRUE(session::pumpUntil([&] { return server.requestCount("NOTIFY") == 1000; }, 30s))
      << server.requestCount("NOTIFY") << " " << (log_.lines.empty() ? "" : log_.lines[0]);
  // Each notification has a click handler and so wants to keep its connection, but the client
  // keeps 32 and closes the others.
  ASSERT_TRUE(session::pumpUntil([&] { return server.openConnections() == 32; }, 5s)) << server.openConnections();
  EXPECT_EQ(growl_->openConnections(), 32U);
  // 32 kept and 8 under way, with some slack for closes the server has
  // not read yet.
  EXPECT_LE(server.mostOpenAtOnce, 48U);
  EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
  // Every connection still open is a notification that can still be clicked,
  // and the kept ones are the newest.
  size_t oldestKept = 1000;
  for (const auto& connection : server.connections) {
    if (!connection->peerClosed) {
      connection->callback("CLICKED");
      const std::string title = connection->requests.back().headers.at("notification-title");
      // The title ends in the notification's number, so "flood 968" gives 968.
      oldestKept = std::min<size_t>(oldestKept, std::stoul(title.substr(title.find(' ') + 1)));
    }
  }
  // The newest 32 would be exactly 968 to 999. The bound is 936 because several connections are
  // under way at once and may finish slightly out of order.
  EXPECT_GE(oldestKept, 1000U - 64U);
  // Each kept connection was sent one click, so 32 handlers run, and after that no connection is
  // left open.
  ASSERT_TRUE(session::pumpUntil([&] { return clicks == 32; }, 5s)) << clicks;
  EXPECT_EQ(growl_->openConnections(), 0U);
}

}  // namespace
}  // namespace quillet
