/*
 * Sends Growl messages to a server and follows each one, as an Exchange, through connecting,
 * writing, reading and parsing. Notifications queue in waiting_ until sendWaiting lets them out:
 * it holds them while a REGISTER is unanswered and caps how many exchanges are unanswered at once.
 * GntpCallbacks turns each finished GIO call into the next step, and an exchange ends in close,
 * directly or by way of fail. The shared state has no lock, so calls belong on the thread that
 * runs the main loop.
 */
#include "Platform/glib/GntpGrowl.h"

#include <algorithm>
#include <array>
#include <gio/gio.h>
#include <random>
#include <utility>

#include "Library/Gntp.h"
#include "Library/ValueReadings.h"

namespace quillet::glib {

namespace {

constexpr std::string_view kCallbackContextType = "quillet-notification";

std::optional<gntp::KeyHash> keyHashFor(const std::string& password) {
  if (password.empty()) {
    return std::nullopt;
  }
  // Each call draws a new salt, so messages sent under one password do not repeat the same hash.
  std::random_device random;
  std::array<std::uint8_t, 16> salt{};
  for (std::uint8_t& byte : salt) {
    byte = static_cast<std::uint8_t>(random());
  }
  return gntp::makeKeyHash(password, salt);
}

// Formats with a dot whatever the locale is: 2.0 gives "2" and 0.5 gives "0.5".
std::string secondsText(double seconds) {
  char text[32];
  g_ascii_formatd(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

// Each setting is judged by itself: an unusable value keeps that field's default and leaves the
// others in force.
GntpSettings gntpSettingsFrom(const UserDefaults& defaults) {
  GntpSettings settings;
  if (std::optional<ScriptValue> host = defaults.objectForKey(kGrowlHostKey)) {
    if (const std::string* text = host->textIf(); text != nullptr && !text->empty()) {
      settings.host = *text;
    }
  }
  if (std::optional<ScriptValue> port = defaults.objectForKey(kGrowlPortKey)) {
    // The range is checked on the 64-bit value, before narrowing; 65537 would otherwise turn into
    // port 1.
    if (std::optional<std::int64_t> number = integerReading64(*port); number && *number >= 1 && *number <= 65535) {
      settings.port = static_cast<std::uint16_t>(*number);
    }
  }
  if (std::optional<ScriptValue> password = defaults.objectForKey(kGrowlPasswordKey)) {
    if (const std::string* text = password->textIf()) {
      settings.password = *text;
    }
  }
  return settings;
}

/// One connection: a message sent, its answer read and, for a notification
/// whose click matters, the -CALLBACK that may follow. Async operations hold
/// a reference, so a closed exchange lives until they have returned.
struct GntpGrowl::Exchange {
  enum class Kind { kRegister, kNotify };

  Exchange(GntpGrowl& growl, Kind k, std::string text) : owner(&growl), kind(k), message(std::move(text)) {}
  ~Exchange() {
    g_clear_object(&connection);
    g_object_unref(cancellable);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const char* name() const { return kind == Kind::kRegister ? "REGISTER" : "NOTIFY"; }

  // Cleared by close, so a GIO call that returns later cannot reach a GntpGrowl that may be gone.
  GntpGrowl* owner;
  Kind kind;
  // GIO does not copy the bytes it writes, so this must stay unchanged until the write has
  // finished.
  std::string message;
  std::string server;  // host:port, for log lines
  // The notification's id when a click is wanted, otherwise empty; an empty one means the
  // connection closes at the first -OK.
  std::string context;
  std::function<void()> clicked;
  bool sticky = false;
  // Set by the first -OK or by a matching callback. Until then the exchange counts against
  // maximumExchanges, afterwards against maximumCallbackConnections.
  bool answered = false;
  bool closed = false;
  // Bytes received but not yet parsed; an incomplete answer stays here until more arrives.
  std::string buffer;
  std::array<char, 4096> chunk{};
  GCancellable* cancellable = g_cancellable_new();
  GSocketConnection* connection = nullptr;
  // The GLib source of the current time limit, first for the answer and then for the click; 0 when
  // none is set.
  guint timer = 0;
};

/// The GIO callbacks. Each async call carries a heap copy of the exchange's
/// shared pointer, released when the call returns.
struct GntpCallbacks {
  using Holder = std::shared_ptr<GntpGrowl::Exchange>;

  static Holder* hold(const Holder& exchange) { return new Holder(exchange); }

  /// Takes the holder back; none when the exchange was closed meanwhile.
  static Holder release(gpointer data) {
    // The unique_ptr frees the holder on both paths, so each callback must call this exactly once.
    std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
    if ((*holder)->closed || (*holder)->owner == nullptr) {
      return nullptr;
    }
    return *holder;
  }

  static void connected(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
    Holder exchange = release(data);
    if (exchange == nullptr) {
      // The connection may have succeeded just before the exchange was closed; nobody has taken it
      // over yet, so it is dropped here.
      g_clear_object(&connection);
      g_clear_error(&error);
      return;
    }
    if (connection == nullptr) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      exchange->owner->fail(*exchange, "could not connect (" + message + ")");
      return;
    }
    // The exchange takes over the reference, which its destructor gives back.
    exchange->connection = connection;
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all_async(output, exchange->message.data(), exchange->message.size(), G_PRIORITY_DEFAULT,
                                    exchange->cancellable, written, hold(exchange));
  }

  static void written(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
    Holder exchange = release(data);
    if (exchange == nullptr) {
      g_clear_error(&error);
      return;
    }
    if (!ok) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      exchange->owner->fail(*exchange, "could not send (" + message + ")");
      return;
    }
    exchange->owner->readMore(exchange);
  }

  static void read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    Holder exchange = release(data);
    if (exchange == nullptr) {
      g_clear_error(&error);
      return;
    }
    // Fetched before received runs, because closing the exchange clears owner.
    GntpGrowl& growl = *exchange->owner;
    if (count < 0) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      growl.fail(*exchange, "could not read the answer (" + message + ")");
      return;
    }
    if (count == 0) {
      // A server may close a connection it keeps for a callback once the
      // notification is gone: nothing was lost unless it stopped mid-answer.
      if (exchange->answered && exchange->buffer.empty()) {
        growl.close(*exchange);
      } else {
        growl.fail(*exchange, exchange->buffer.empty() ? "closed the connection without answering"
                                                       : "closed the connection in the middle of its answer");
      }
      return;
    }
    exchange->buffer.append(exchange->chunk.data(), static_cast<std::size_t>(count));
    growl.received(*exchange);
    if (!exchange->closed) {
      growl.readMore(exchange);
    }
  }

  static gboolean timedOut(gpointer data) {
    auto* exchange = static_cast<GntpGrowl::Exchange*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise close
    // would try to remove it again.
    exchange->timer = 0;
    // An answered exchange was only waiting for a click, so running out of time is no failure and
    // nothing is logged.
    if (exchange->answered) {
      exchange->owner->close(*exchange);
    } else {
      exchange->owner->fail(*exchange,
                            "did not answer within " + secondsText(exchange->owner->limits_.answerSeconds) + " s");
    }
    return G_SOURCE_REMOVE;
  }
};

GntpGrowl::GntpGrowl(SystemLog& log, std::function<GntpSettings()> settings, GntpLimits limits)
    : log_(log), settings_(std::move(settings)), limits_(limits), client_(g_socket_client_new()) {}

GntpGrowl::~GntpGrowl() {
  // close takes the exchange out of the list, which ends the loop. GIO calls still pending return
  // later, find the exchange closed and leave this object alone.
  while (!exchanges_.empty()) {
    close(*exchanges_.front());
  }
  g_object_unref(client_);
}

void GntpGrowl::registerApplication(const GrowlRegistration& registration) {
  // Kept so that sendWaiting can repeat the REGISTER after a failed one.
  registration_ = registration;
  startRegister();
}

void GntpGrowl::notify(const GrowlNotification& notification, std::function<void()> clicked) {
  // The queue fills while a REGISTER is unanswered or the exchanges under way are at their limit.
  // The newest notification is the one dropped, and its click handler goes with it.
  if (waiting_.size() >= limits_.maximumWaitingNotifications) {
    report("Growl: more than " + std::to_string(limits_.maximumWaitingNotifications) +
           " notifications waiting for the server; a notification was dropped");
    return;
  }
  waiting_.push_back(Waiting{notification, std::move(clicked)});
  sendWaiting();
}

void GntpGrowl::startRegister() {
  // Set before anything is sent, so notifications made from now on stay queued until the REGISTER
  // is answered or fails. registration_ must hold a value here.
  registered_ = Registered::kWaiting;
  gntp::Registration registration{.applicationName = registration_->applicationName,
                                  .notificationNames = registration_->notificationNames};
  // Read once per exchange, so the password hashed into the message and the address it goes to
  // come from the same reading.
  const GntpSettings settings = settings_();
  auto exchange = std::make_shared<Exchange>(*this, Exchange::Kind::kRegister,
                                             gntp::registerMessage(registration, keyHashFor(settings.password)));
  start(exchange, settings);
}

void GntpGrowl::startNotify(Waiting waiting) {
  const GrowlNotification& notification = waiting.notification;
  // Gives "quillet-1", "quillet-2" and so on. The same text serves as callback context, which lets
  // received match a callback by either field.
  const std::string id = "quillet-" + std::to_string(nextSerial_++);
  const bool wantsClick = static_cast<bool>(waiting.clicked);
  gntp::Notification message{.applicationName = registration_ ? registration_->applicationName : std::string(),
                             .notificationName = notification.notificationName,
                             .title = notification.title,
                             .text = notification.description,
                             .id = id,
                             .coalescingId = notification.identifier,
                             .sticky = notification.sticky,
                             .priority = notification.priority,
                             .iconPNG = notification.picturePNG,
                             .callbackContext = wantsClick ? id : std::string(),
                             .callbackContextType = wantsClick ? std::string(kCallbackContextType) : std::string()};
  const GntpSettings settings = settings_();
  auto exchange = std::make_shared<Exchange>(*this, Exchange::Kind::kNotify,
                                             gntp::notifyMessage(message, keyHashFor(settings.password)));
  exchange->context = wantsClick ? id : std::string();
  exchange->clicked = std::move(waiting.clicked);
  exchange->sticky = notification.sticky;
  start(exchange, settings);
}

void GntpGrowl::start(const std::shared_ptr<Exchange>& exchange, const GntpSettings& settings) {
  exchange->server = settings.host + ":" + std::to_string(settings.port);
  exchanges_.push_back(exchange);
  // This one limit covers connecting, sending and the first answer; 2.0 seconds becomes 2000 ms.
  // The raw pointer holds because close removes the timer before the list lets go of the exchange.
  exchange->timer =
      g_timeout_add(static_cast<guint>(limits_.answerSeconds * 1000), GntpCallbacks::timedOut, exchange.get());
  g_socket_client_connect_to_host_async(client_, settings.host.c_str(), settings.port, exchange->cancellable,
                                        GntpCallbacks::connected, GntpCallbacks::hold(exchange));
}

std::size_t GntpGrowl::exchangesUnderWay() const {
  return static_cast<std::size_t>(
      std::count_if(exchanges_.begin(), exchanges_.end(), [](const auto& exchange) { return !exchange->answered; }));
}

void GntpGrowl::sendWaiting() {
  // With no REGISTER ever started the state is kNo, and notifications go out without waiting for
  // one.
  if (registered_ == Registered::kWaiting) {
    return;
  }
  // After a failed REGISTER the next notification triggers another attempt and stays queued
  // meanwhile. Success sends it; another failure drops it with the rest of the queue.
  if (registered_ == Registered::kFailed && registration_) {
    startRegister();
    return;
  }
  // startNotify adds an unanswered exchange on each pass, so the count rises: with a limit of 8
  // and 6 under way, two notifications leave the queue.
  while (!waiting_.empty() && exchangesUnderWay() < limits_.maximumExchanges) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    startNotify(std::move(next));
  }
}

void GntpGrowl::readMore(const std::shared_ptr<Exchange>& exchange) {
  // Only one read may be pending per exchange, since they all fill the same chunk.
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(exchange->connection));
  g_input_stream_read_async(input, exchange->chunk.data(), exchange->chunk.size(), G_PRIORITY_DEFAULT,
                            exchange->cancellable, GntpCallbacks::read, GntpCallbacks::hold(exchange));
}

void GntpGrowl::received(Exchange& exchange) {
  // One read can bring several messages, such as an -OK with its -CALLBACK, or only part of one.
  // The loop parses until the rest is incomplete or the exchange is closed.
  while (!exchange.closed) {
    const gntp::ParseResult parsed = gntp::parseResponse(exchange.buffer);
    if (parsed.status == gntp::ParseResult::Status::kIncomplete) {
      return;
    }
    if (parsed.status == gntp::ParseResult::Status::kInvalid) {
      fail(exchange, "sent an answer that is not GNTP (" + parsed.error + ")");
      return;
    }
    // Only the parsed message is removed: of 300 bytes with 120 consumed, 180 remain for the next
    // pass.
    exchange.buffer.erase(0, parsed.consumed);
    const gntp::Response& response = parsed.response;
    if (response.kind == gntp::ResponseKind::kError) {
      if (!exchange.answered) {
        fail(exchange, "refused the " + std::string(exchange.name()) + " (" + std::to_string(response.errorCode) + " " +
                           response.errorDescription + ")");
        return;
      }
      // An error after the first answer is skipped, and the connection goes on waiting for its
      // callback.
      continue;
    }
    if (response.kind == gntp::ResponseKind::kOk) {
      if (!exchange.answered) {
        answered(exchange);
      }
      continue;
    }
    // A callback: some servers send it without an -OK first.
    if (exchange.context.empty() ||
        (response.callbackContext != exchange.context && response.notificationId != exchange.context)) {
      continue;
    }
    exchange.answered = true;
    // Moved out because close clears it. The handler runs last, so whatever it does meets an
    // exchange that is already closed; a result other than a click closes without calling it.
    std::function<void()> clicked = std::move(exchange.clicked);
    close(exchange);
    if (response.callbackResult == gntp::CallbackResult::kClicked && clicked) {
      clicked();
    }
    return;
  }
}

void GntpGrowl::answered(Exchange& exchange) {
  exchange.answered = true;
  if (exchange.kind == Exchange::Kind::kRegister) {
    // Must come before sendWaiting, which would send nothing while the state is still kWaiting.
    registered_ = Registered::kYes;
    close(exchange);
    sendWaiting();
    return;
  }
  if (exchange.context.empty()) {
    close(exchange);
  } else {
    keepForCallback(exchange);
  }
  sendWaiting();
}

void GntpGrowl::keepForCallback(Exchange& exchange) {
  // The answer limit has done its work and must not end the wait for a click.
  if (exchange.timer != 0) {
    g_source_remove(exchange.timer);
    exchange.timer = 0;
  }
  // Sticky notifications wait for their click as long as they are shown;
  // the cap on kept connections still bounds them.
  if (!exchange.sticky) {
    exchange.timer =
        g_timeout_add(static_cast<guint>(limits_.callbackSeconds * 1000), GntpCallbacks::timedOut, &exchange);
  }
  // This exchange is counted too, as answered has already marked it: 33 kept under a limit of 32
  // closes one.
  std::size_t kept = static_cast<std::size_t>(
      std::count_if(exchanges_.begin(), exchanges_.end(), [](const auto& other) { return other->answered; }));
  // exchanges_ is in the order the exchanges started, so the first kept one
  // is the oldest.
  while (kept > limits_.maximumCallbackConnections) {
    auto oldest = std::find_if(exchanges_.begin(), exchanges_.end(), [](const auto& other) { return other->answered; });
    close(**oldest);
    --kept;
  }
}

// A failed NOTIFY loses only itself and makes room for the next. A failed REGISTER empties the
// whole queue, and the log line tells how many were lost.
void GntpGrowl::fail(Exchange& exchange, const std::string& reason) {
  const bool registering = exchange.kind == Exchange::Kind::kRegister;
  const std::string line = "Growl: the server at " + exchange.server + " " + reason + " (" + exchange.name() + ")";
  if (registering) {
    const std::size_t dropped = waiting_.size();
    waiting_.clear();
    registered_ = Registered::kFailed;
    close(exchange);
    report(dropped > 0 ? line + "; " + std::to_string(dropped) + " notifications dropped" : line);
    return;
  }
  close(exchange);
  report(line);
  sendWaiting();
}

void GntpGrowl::close(Exchange& exchange) {
  if (exchange.closed) {
    return;
  }
  // Set first, so that callbacks of the calls cancelled below see it and stop. A second close
  // returns at the check above.
  exchange.closed = true;
  exchange.clicked = nullptr;
  if (exchange.timer != 0) {
    g_source_remove(exchange.timer);
    exchange.timer = 0;
  }
  g_cancellable_cancel(exchange.cancellable);
  if (exchange.connection != nullptr) {
    // Pending calls may hold the connection object for a while yet; shutting down both directions
    // ends the traffic now.
    g_socket_shutdown(g_socket_connection_get_socket(exchange.connection), TRUE, TRUE, nullptr);
  }
  auto found = std::find_if(exchanges_.begin(), exchanges_.end(),
                            [&exchange](const auto& other) { return other.get() == &exchange; });
  if (found != exchanges_.end()) {
    std::shared_ptr<Exchange> keep = *found;  // alive until this call returns
    exchanges_.erase(found);
    keep->owner = nullptr;
  }
}

void GntpGrowl::report(const std::string& line) {
  const std::int64_t now = g_get_monotonic_time();
  // The time moves on only when a line is written, so a steady flood still logs. With 10 seconds,
  // failures at 0, 3, 7 and 12 log the first and the last, which adds "2 more failures".
  if (lastLogTime_ && now - *lastLogTime_ < static_cast<std::int64_t>(limits_.logIntervalSeconds * G_USEC_PER_SEC)) {
    ++unloggedFailures_;
    return;
  }
  std::string text = line;
  if (unloggedFailures_ > 0) {
    text += " (" + std::to_string(unloggedFailures_) + " more failures since the last line)";
  }
  unloggedFailures_ = 0;
  lastLogTime_ = now;
  log_.write(text);
}

}  // namespace quillet::glib
