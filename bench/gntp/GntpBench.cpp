// A NOTIFY from GntpGrowl::notify to its receipt by a GNTP server on the
// loopback address, beside the floor: a bare GIO connect and write of the
// same bytes to their receipt, on the same main loop. Prints the median of
// 5 repetitions (each the median of 200 sends) and the ratio.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

#include "Library/Gntp.h"
#include "Platform/glib/GntpGrowl.h"
#include "Platform/sim/SimPlatform.h"
#include "bench/BenchFigures.h"

namespace {

using quillet::GrowlNotification;

/// Counts complete messages; answers each with -OK.
class Server {
 public:
  Server() {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port; the address actually bound comes back in
    // `effective`, and the port is read from there.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* effective = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                  nullptr, &effective, nullptr);
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_object_unref(address);
    g_object_unref(loopback);
    // The service keeps a plain pointer to this object as the handler's data, so the Server has to
    // stay at its address while the main loop runs.
    g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
    g_socket_service_start(service_);
  }

  std::uint16_t port = 0;
  int received = 0;
  // Monotonic microseconds at which the latest complete message was seen. The repetitions subtract
  // their start time, taken from the same clock.
  std::int64_t receivedAt = 0;

 private:
  // One per accepted socket, allocated on the heap because the pending asynchronous read writes
  // into `chunk` after the function that started it has returned. `read` deletes it when the
  // stream ends.
  struct Connection {
    Server* server;
    GSocketConnection* socket;
    std::string buffer;
    std::array<char, 4096> chunk{};
  };

  static gboolean incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    // The signal only lends the socket to its handler, so a reference is taken here; `read` gives
    // it back.
    auto* connection = new Connection{static_cast<Server*>(data), G_SOCKET_CONNECTION(g_object_ref(socket)), {}, {}};
    readMore(connection);
    return TRUE;
  }
  // Starts a single read. `read` calls this again after handling the data, so there is never more
  // than one read pending per connection.
  static void readMore(Connection* connection) {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection->socket)), connection->chunk.data(),
                              connection->chunk.size(), G_PRIORITY_DEFAULT, nullptr, read, connection);
  }
  static void read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // 0 is the end of the stream and a negative count an error. No further read is started in
    // either case, so nothing refers to the connection once it is deleted.
    if (count <= 0) {
      g_object_unref(connection->socket);
      delete connection;
      return;
    }
    // TCP keeps no message borders, so a message may come in several reads; the pieces are
    // gathered until the test below finds it complete.
    connection->buffer.append(connection->chunk.data(), static_cast<size_t>(count));
    // A REGISTER of one name holds two blocks, a plain NOTIFY one.
    const bool isRegister = connection->buffer.starts_with("GNTP/1.0 REGISTER");
    size_t blocks = 0;
    // Counts the empty lines that end a block, stepping 4 bytes past each match. A REGISTER with
    // only its first block gives 1 and waits for more data; a NOTIFY with 1 is complete.
    for (size_t at = connection->buffer.find("\r\n\r\n"); at != std::string::npos;
         at = connection->buffer.find("\r\n\r\n", at + 4)) {
      ++blocks;
    }
    if (blocks >= (isRegister ? 2U : 1U) || connection->buffer.starts_with("bare")) {
      // Stamped before the answer is written, so that the cost of the reply stays out of the
      // measured time.
      connection->server->receivedAt = g_get_monotonic_time();
      ++connection->server->received;
      connection->buffer.clear();
      const std::string ok = "GNTP/1.0 -OK NONE\r\nResponse-Action: NOTIFY\r\n\r\n";
      // A synchronous write, so the local string can go out of scope right after it.
      g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection->socket)), ok.data(), ok.size(),
                                nullptr, nullptr, nullptr);
    }
    readMore(connection);
  }

  GSocketService* service_ = g_socket_service_new();
};

// Sleeps in the main loop between events and has no time limit, so `done` must come true through a
// source of the default main context.
void pumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

using quillet::bench::median;

constexpr int kSends = 200;

/// One repetition of GntpGrowl: the median microseconds from notify to receipt.
double notifyRepetition(Server& server, quillet::glib::GntpGrowl& growl) {
  std::vector<double> times;
  for (int i = 0; i < kSends; ++i) {
    GrowlNotification notification;
    notification.title = "Title";
    notification.description = "Body text";
    notification.notificationName = "Message";
    // The server runs on this same main loop, so its counter cannot move between this copy and the
    // pump below; one message more means that this send was received.
    const int before = server.received;
    const std::int64_t start = g_get_monotonic_time();
    growl.notify(notification, [] {});
    pumpUntil([&] { return server.received > before; });
    times.push_back(static_cast<double>(server.receivedAt - start));
  }
  return median(times);
}

// The state of one floor send, shared by its two callbacks. It lives on the stack of
// bareRepetition, and `bytes` must stay unchanged until the asynchronous write has finished.
struct Bare {
  std::string bytes;
  GSocketConnection* connection = nullptr;
  bool written = false;
};

/// One repetition of the floor: connect, write, receipt.
double bareRepetition(Server& server, GSocketClient* client, const std::string& bytes) {
  std::vector<double> times;
  for (int i = 0; i < kSends; ++i) {
    // The leading "bare" makes the server count the message at its first chunk, without looking
    // for the end of a block. The floor thus sends 4 bytes more than the NOTIFY itself.
    Bare bare{"bare" + bytes, nullptr, false};
    const int before = server.received;
    const std::int64_t start = g_get_monotonic_time();
    g_socket_client_connect_to_host_async(
        client, "127.0.0.1", server.port, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Bare*>(data);
          self->connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
          g_output_stream_write_all_async(
              g_io_stream_get_output_stream(G_IO_STREAM(self->connection)), self->bytes.data(), self->bytes.size(),
              G_PRIORITY_DEFAULT, nullptr,
              [](GObject* stream, GAsyncResult* written, gpointer held) {
                g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), written, nullptr, nullptr);
                static_cast<Bare*>(held)->written = true;
              },
              self);
        },
        &bare);
    pumpUntil([&] { return server.received > before; });
    times.push_back(static_cast<double>(server.receivedAt - start));
    // The server can see the bytes before the write's own callback has run. Waiting for that too
    // keeps `bare` alive until no callback can touch it.
    pumpUntil([&] { return bare.written; });
    // Closing ends the stream for the server, whose next read then frees its side of the
    // connection.
    g_io_stream_close(G_IO_STREAM(bare.connection), nullptr, nullptr);
    g_object_unref(bare.connection);
  }
  return median(times);
}

}  // namespace

int main() {
  Server server;
  quillet::sim::SimSystemLog log;
  quillet::glib::GntpGrowl growl(
      log, [&server] { return quillet::glib::GntpSettings{.host = "127.0.0.1", .port = server.port, .password = ""}; });
  // Registers before the timed sends and waits for that message, so that the REGISTER is neither
  // timed nor taken for the receipt of the first NOTIFY.
  growl.registerApplication({.applicationName = "Bench", .notificationNames = {"Message"}});
  pumpUntil([&] { return server.received == 1; });
  quillet::gntp::Notification message;
  // The same texts as in notifyRepetition, so that both ways carry a like message. Change them in
  // both places.
  message.applicationName = "Bench";
  message.notificationName = "Message";
  message.title = "Title";
  message.text = "Body text";
  const std::string bytes = quillet::gntp::notifyMessage(message, std::nullopt);
  GSocketClient* client = g_socket_client_new();

  std::vector<double> notifyTimes;
  std::vector<double> bareTimes;
  // The two measurements take turns within each repetition, so that a slow change in the machine's
  // load affects both sides of the ratio.
  for (int repetition = 0; repetition < 5; ++repetition) {
    notifyTimes.push_back(notifyRepetition(server, growl));
    bareTimes.push_back(bareRepetition(server, client, bytes));
  }
  const double notifyMedian = median(notifyTimes);
  const double bareMedian = median(bareTimes);
  std::printf("NOTIFY to receipt: %.1f us (median of 5 x %d)\n", notifyMedian, kSends);
  std::printf("bare connect+write to receipt: %.1f us\n", bareMedian);
  std::printf("ratio: %.2f\n", notifyMedian / bareMedian);
  for (const std::string& line : log.lines) {
    std::printf("log: %s\n", line.c_str());
  }
  g_object_unref(client);
  return 0;
}
