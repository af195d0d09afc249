// Growl over GNTP 1.0: REGISTER and NOTIFY sent to a Growl-compatible
// server over GIO sockets, asynchronously on the main loop, each exchange
// bounded in time. A NOTIFY whose click matters keeps its connection open
// for the server's -CALLBACK. Failures are logged, coalesced in a flood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Growl.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"

typedef struct _GSocketClient GSocketClient;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::glib {

/// Where the server is, read from the host's user defaults under these keys.
inline constexpr const char* kGrowlHostKey = "GrowlHost";
inline constexpr const char* kGrowlPortKey = "GrowlPort";
inline constexpr const char* kGrowlPasswordKey = "GrowlPassword";

struct GntpSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 23053;
  /// Empty: no password. Sent only as its salted hash.
  std::string password;
};

/// The settings in `defaults`: "GrowlHost" (text), "GrowlPort" (a number or
/// a text, 1 … 65535), "GrowlPassword" (text); the defaults for the others.
GntpSettings gntpSettingsFrom(const UserDefaults& defaults);

struct GntpLimits {
  /// Connecting, sending and the first answer.
  double answerSeconds = 2.0;
  /// How long a non-sticky notification's connection waits for a click.
  double callbackSeconds = 600.0;
  /// Connections kept open for callbacks; the oldest is closed beyond.
  std::size_t maximumCallbackConnections = 32;
  /// Exchanges under way at once; further notifications wait their turn.
  /// Below the listen backlog servers commonly have (GLib's default is 10),
  /// so a flood does not overrun it and wait for the kernel's retries.
  std::size_t maximumExchanges = 8;
  /// Notifications waiting for a connection; beyond, new ones are dropped.
  std::size_t maximumWaitingNotifications = 1000;
  /// Failures within this long of a logged one are counted, not logged.
  double logIntervalSeconds = 10.0;
};

class GntpGrowl final : public GrowlService {
 public:
  /// `settings` is read for every connection, so changed defaults apply to
  /// the next notification.
  GntpGrowl(SystemLog& log, std::function<GntpSettings()> settings, GntpLimits limits = {});
  ~GntpGrowl() override;
  GntpGrowl(const GntpGrowl&) = delete;
  GntpGrowl& operator=(const GntpGrowl&) = delete;

  void registerApplication(const GrowlRegistration& registration) override;
  void notify(const GrowlNotification& notification, std::function<void()> clicked) override;

  /// Connections open now: exchanges under way and those kept for callbacks.
  std::size_t openConnections() const { return exchanges_.size(); }

 private:
  struct Exchange;
  struct Waiting {
    GrowlNotification notification;
    std::function<void()> clicked;
  };
  enum class Registered { kNo, kWaiting, kYes, kFailed };

  void startRegister();
  void startNotify(Waiting waiting);
  void start(const std::shared_ptr<Exchange>& exchange, const GntpSettings& settings);
  void sendWaiting();
  void answered(Exchange& exchange);
  void keepForCallback(Exchange& exchange);
  void fail(Exchange& exchange, const std::string& reason);
  void close(Exchange& exchange);
  void report(const std::string& line);
  std::size_t exchangesUnderWay() const;

  friend struct GntpCallbacks;
  void readMore(const std::shared_ptr<Exchange>& exchange);
  void received(Exchange& exchange);

  SystemLog& log_;
  std::function<GntpSettings()> settings_;
  GntpLimits limits_;
  GSocketClient* client_;
  std::optional<GrowlRegistration> registration_;
  Registered registered_ = Registered::kNo;
  std::deque<Waiting> waiting_;
  std::list<std::shared_ptr<Exchange>> exchanges_;
  std::uint64_t nextSerial_ = 1;
  std::optional<std::int64_t> lastLogTime_;
  std::size_t unloggedFailures_ = 0;
};

}  // namespace quillet::glib
