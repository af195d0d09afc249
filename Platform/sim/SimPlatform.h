// The in-memory backend: every facility is a plain object that tests set up
// and inspect, and the run loop runs on a virtual clock that only moves when
// a test advances it, so timed behaviour is tested without sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Platform.h"
#include "Platform/memory/MemoryInputState.h"
#include "Platform/memory/MemoryScreens.h"
#include "Platform/memory/MemoryWindowList.h"
#include "Platform/memory/MemoryWorkspace.h"
#include "Platform/memory/PlistBundle.h"
#include "Platform/pixbuf/PixbufImageLoader.h"
#include "Platform/posix/PosixSystemInfo.h"
#include "Platform/sim/SimHostTrace.h"
#include "Platform/sim/SimLoginItems.h"
#include "Platform/sim/SimStatusBar.h"

namespace quillet::sim {

// The production parts in memory under the names tests know them by.
using SimWorkspace = memory::MemoryWorkspace;
using SimScreens = memory::MemoryScreens;
using SimInputState = memory::MemoryInputState;
using SimBundle = memory::PlistBundle;
using SimWindowSystem = memory::MemoryWindowList;

class SimRunLoop final : public RunLoop {
 public:
  /// The thread that constructs the loop is its main thread.
  SimRunLoop();

  void post(Task task) override;
  TimerId addTimer(double intervalSeconds, bool repeats, Task task) override;
  void cancelTimer(TimerId timer) override;
  bool isMainThread() const override;
  double now() const override { return now_; }

  /// Runs posted work (including work posted meanwhile, from any thread)
  /// and the timers due at the current time. Answers how many tasks ran.
  size_t runPending();
  /// Moves the clock forward by `seconds`, firing every timer that falls due
  /// on the way at its own time, in time order, with posted work run in
  /// between.
  void advance(double seconds);
  /// Waits (really, up to `timeoutSeconds`) until another thread posts work,
  /// then runs it; answers whether anything ran.
  bool waitForPosted(double timeoutSeconds);

  size_t activeTimerCount() const { return timers_.size(); }

 private:
  struct Timer {
    double fireAt;
    double interval;
    bool repeats;
    std::shared_ptr<Task> task;
  };

  bool runOnePosted();
  std::optional<TimerId> nextDueTimer(double limit) const;
  void fireTimer(TimerId id);

  std::thread::id mainThread_;
  double now_ = 0;
  TimerId nextTimerId_ = 1;
  std::map<TimerId, Timer> timers_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> queue_;
};

class SimSystemLog final : public SystemLog {
 public:
  void write(std::string_view line) override;
  /// Lines that contain `text`.
  std::vector<std::string> linesContaining(std::string_view text) const;

  std::vector<std::string> lines;
  bool echoToStderr = false;
};

/// Real figures by default; a test may set its own.
class SimSystemInfo final : public SystemInfo {
 public:
  int32_t processorCount() const override { return processors ? *processors : real_.processorCount(); }
  int64_t physicalMemory() const override { return memory ? *memory : real_.physicalMemory(); }

  std::optional<int32_t> processors;
  std::optional<int64_t> memory;

 private:
  PosixSystemInfo real_;
};

class SimWindow final : public Window {
 public:
  SimWindow(Rect f, bool v) : frameRect(f), visible(v) {}
  Rect frame() const override { return frameRect; }
  bool isVisible() const override { return visible; }

  Rect frameRect;
  bool visible;
};

/// User defaults in memory; synchronize() only counts.
class SimUserDefaults final : public UserDefaults {
 public:
  std::optional<ScriptValue> objectForKey(std::string_view key) const override;
  void setObject(std::string_view key, const ScriptValue& value) override { values.set(std::string(key), value); }
  void removeObjectForKey(std::string_view key) override { values.erase(RecordKey(std::string(key))); }
  bool synchronize() override {
    ++synchronizeCount;
    return true;
  }

  Record values;
  int synchronizeCount = 0;
};

/// Terminating runs the delegate's applicationWillTerminate once and then
/// only records that the application ended.
class SimApplication final : public Application {
 public:
  void setDelegate(ApplicationDelegate* d) override { delegate = d; }
  void terminate() override;
  bool isTerminating() const override { return terminating; }

  /// The platform opening the running application again.
  bool reopen(bool hasVisibleWindows = false);

  ApplicationDelegate* delegate = nullptr;
  bool terminating = false;
  int terminateRequests = 0;
};

/// Every sim facility, owned together, with the Platform view the host takes.
class SimPlatform {
 public:
  explicit SimPlatform(std::string bundlePath);
  Platform view();

  SimRunLoop runLoop;
  SimWorkspace workspace;
  SimScreens screens;
  SimInputState input;
  SimSystemLog log;
  SimBundle bundle;
  SimSystemInfo system;
  SimWindowSystem windows;
  SimUserDefaults defaults;
  SimApplication application;
  SimMenuTracker menus;
  SimStatusBar statusBar{menus};
  SimContextMenus contextMenus{menus};
  /// Real decoding, as on every backend.
  pixbuf::PixbufImageLoader images;
  /// A list in memory: no test can reach the session's real login items.
  SimLoginItems loginItems;
  SimHostTrace trace;
};

}  // namespace quillet::sim
