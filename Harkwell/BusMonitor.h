// Listens to every broadcast signal of a message bus on a connection of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>

namespace quillet::harkwell {

/// How many bytes of signals may wait for the main thread by default.
inline constexpr std::size_t kDefaultMaxPendingBytes = 16 * 1024 * 1024;

/// GDBus reads the bus as fast as it can and cannot be paused, so when the program cannot keep up, signals
/// are dropped as they arrive (before they are parsed) and counted.
class BusMonitor {
 public:
  /// How the bus was made to copy other programs' signals to this connection, in the order tried.
  enum class Method {
    becomeMonitor,   ///< org.freedesktop.DBus.Monitoring.BecomeMonitor with the rule "type='signal'"
    eavesdrop,       ///< AddMatch "type='signal',eavesdrop=true", for buses that refuse monitors
    broadcastMatch,  ///< AddMatch "type='signal'": still every broadcast, which is all Harkwell prints
  };

  /// Called on the thread of `start`'s main context, in arrival order, with each broadcast signal (no
  /// destination). Other messages never reach it.
  using SignalHandler = std::function<void(GDBusMessage*)>;
  /// Called once when the connection ends, with the reason.
  using ClosedHandler = std::function<void(const std::string&)>;

  /// Connects to the bus at `address` and starts listening, delivering through the thread-default main
  /// context of the caller. Returns null, with `error` set, when the bus cannot be reached or refuses
  /// every method. Signals that arrive while `maxPendingBytes` of them already wait for the main thread
  /// are dropped and counted.
  static std::unique_ptr<BusMonitor> start(const std::string& address, SignalHandler onSignal, ClosedHandler onClosed,
                                           std::string& error, std::size_t maxPendingBytes = kDefaultMaxPendingBytes);

  ~BusMonitor();
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

  Method method() const { return method_; }
  /// A short description of `method()` for log lines.
  static const char* describe(Method method);

  /// While true, every broadcast signal that arrives is dropped and counted instead of delivered.
  void setDropping(bool dropping);
  /// The number of signals dropped since the last call.
  std::uint64_t takeDropped();
  /// The approximate size of the signals waiting for the main thread.
  std::size_t pendingBytes() const;

  /// What the bus's worker thread shares with the main thread; defined in the implementation.
  struct Shared;

 private:
  BusMonitor() = default;

  GDBusConnection* connection_ = nullptr;
  unsigned filterId_ = 0;
  unsigned long closedHandlerId_ = 0;
  Method method_ = Method::becomeMonitor;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillet::harkwell
