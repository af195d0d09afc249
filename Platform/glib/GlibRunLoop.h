// The run loop over GLib's default main context, shared by the backends that
// run a real main loop.
#pragma once

#include <map>
#include <memory>
#include <thread>

#include "Platform/RunLoop.h"

// GLib's own declaration, so this header needs no GLib include.
typedef struct _GMainLoop GMainLoop;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {

class GlibRunLoop final : public RunLoop {
 public:
  /// The constructing thread is the main thread.
  GlibRunLoop();
  ~GlibRunLoop() override;
  GlibRunLoop(const GlibRunLoop&) = delete;
  GlibRunLoop& operator=(const GlibRunLoop&) = delete;

  void post(Task task) override;
  TimerId addTimer(double intervalSeconds, bool repeats, Task task) override;
  void cancelTimer(TimerId timer) override;
  bool isMainThread() const override;
  double now() const override;

  /// Runs the loop until quit() is called.
  void run();
  void quit();

  /// Calls `handler` on the main thread each time the process receives the
  /// signal (SIGINT, SIGTERM, SIGHUP).
  void onSignal(int signalNumber, Task handler);
  /// onSignal for a signal that asks the process to end: the signal handler
  /// itself also raises the TerminationRequest at once, so that a running
  /// script handler or a wait stops and the main loop gets to `handler`.
  void onTerminationSignal(int signalNumber, Task handler);

 private:
  struct TimerState;
  static int fireTimer(void* data);

  std::thread::id mainThread_;
  GMainLoop* loop_;
  TimerId nextTimerId_ = 1;
  std::map<TimerId, std::shared_ptr<TimerState>> timers_;
  std::vector<unsigned> signalSources_;
};

}  // namespace quillet
