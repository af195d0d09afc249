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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Platform.h"
#include "Platform/pixbuf/PixbufImageLoader.h"
#include "Platform/posix/PosixSystemInfo.h"
#include "Platform/posix/XdgLoginItems.h"
#include "Platform/sim/SimStatusBar.h"

namespace quillet::sim {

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

class SimWorkspace final : public Workspace {
 public:
  std::vector<RunningApplication> runningApplications() const override { return applications; }
  RunningApplication currentApplication() const override { return current; }
  /// From `applicationPaths`, else from `applicationLookup` when set.
  std::optional<std::string> fullPathForApplication(const std::string& name) const override;

  std::vector<RunningApplication> applications;
  RunningApplication current;
  std::map<std::string, std::string> applicationPaths;
  std::function<std::optional<std::string>(const std::string& name)> applicationLookup;
};

class SimScreens final : public ScreenList {
 public:
  std::vector<Screen> screens() const override { return list; }
  void setChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
  /// Replaces the screens and tells the host, as a display change does.
  void change(std::vector<Screen> screens) {
    list = std::move(screens);
    if (changed) {
      changed();
    }
  }

  std::vector<Screen> list;
  std::function<void()> changed;
};

class SimInputState final : public InputState {
 public:
  Point mouseLocation() const override { return mouse; }
  uint32_t modifierFlags() const override { return modifiers; }
  bool isKeyDown(StateKey key) const override { return keysDown.contains(key); }
  bool isMouseButtonDown(int button) const override { return buttonsDown.contains(button); }

  Point mouse;
  uint32_t modifiers = 0;
  std::set<StateKey> keysDown;
  std::set<int> buttonsDown;
};

class SimSystemLog final : public SystemLog {
 public:
  void write(std::string_view line) override;
  /// Lines that contain `text`.
  std::vector<std::string> linesContaining(std::string_view text) const;

  std::vector<std::string> lines;
  bool echoToStderr = false;
};

class SimBundle final : public Bundle {
 public:
  /// A bundle at `bundlePath`; its information comes from
  /// "Contents/Info.plist" when that file exists and parses.
  explicit SimBundle(std::string bundlePath);

  std::string bundlePath() const override { return path; }
  std::string resourcePath() const override { return path + "/Contents/Resources"; }
  const Record& infoDictionary() const override { return info; }

  std::string path;
  Record info;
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

class SimWindowSystem final : public WindowSystem {
 public:
  const Window* mainWindow() const override { return main; }
  const Window* keyWindow() const override { return key; }

  const Window* main = nullptr;
  const Window* key = nullptr;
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
  /// The user's real autostart folder: tests point XDG_CONFIG_HOME elsewhere.
  XdgLoginItems loginItems;
  SimHostTrace trace;
};

}  // namespace quillet::sim
