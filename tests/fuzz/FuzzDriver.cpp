// quillet_fuzz: runs the host on the sim backend with the real Lua engine and
// the hostile bundle tests/fuzz/Fuzz.app, round after round, and says which
// seed and case to replay when something goes wrong.
//
//   quillet_fuzz [--seed S] [--rounds N | --seconds T] [--case N [--alone]]
//                [--intensity L] [--round-limit SECONDS] [--log] [--bundle PATH]
//
// Each round calls the script's doFuzzCase with the round's number and a seed
// made from the run's seed and that number, then clicks, reopens, moves the
// virtual clock and chooses from a shown menu as the round's own random
// numbers say. Nothing leaves the process: programs are recorded and never
// started, image URLs other than file: ones are refused, login items are
// kept in memory, and the bundle (a copy) and the user defaults are files in
// a private temporary folder. A round is deterministic for its seed: the
// command threads the host starts are let through one at a time, in the
// order they were made, once the round's steps are done.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/posix/PlistUserDefaults.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#ifndef QUILLET_FUZZ_BUNDLE
#define QUILLET_FUZZ_BUNDLE "tests/fuzz/Fuzz.app"
#endif

namespace quillet::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

// --- Saying which case failed, from wherever the process dies

/// The line printed when the process dies: kept ready, since a signal
/// handler may only write it.
char gCaseLine[256] = "quillet_fuzz: died before the first round\n";

void writeCaseLine() {
  const ssize_t written = write(STDERR_FILENO, gCaseLine, std::strlen(gCaseLine));
  (void)written;
}

void onFatalSignal(int signalNumber) {
  writeCaseLine();
  // The handler was reset on entry: the signal now ends the process as usual.
  raise(signalNumber);
}

void installCrashReports() {
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV}) {
    sigaction(signalNumber, &action, nullptr);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers end the process themselves after their report.
  __sanitizer_set_death_callback(writeCaseLine);
#endif
}

/// The intensity changes what a seed generates, so the replay names it.
void setCaseLine(uint64_t seed, uint64_t round, int intensity, const char* what) {
  char level[32] = "";
  if (intensity != 1) {
    std::snprintf(level, sizeof level, " --intensity %d", intensity);
  }
  std::snprintf(gCaseLine, sizeof gCaseLine,
                "quillet_fuzz: FAILED (%s) at seed %llu case %llu; replay: quillet_fuzz --seed %llu --case %llu%s\n",
                what, static_cast<unsigned long long>(seed), static_cast<unsigned long long>(round),
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(round), level);
}

/// Ends the process, naming the case, when a round runs longer than the limit.
class Watchdog {
 public:
  explicit Watchdog(double limitSeconds) : limit_(limitSeconds) {
    thread_ = std::thread([this] { watch(); });
    // Named, so it does not count as a command thread.
    pthread_setname_np(thread_.native_handle(), "fuzz-watchdog");
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void roundStarts() {
    std::lock_guard lock(mutex_);
    roundStart_ = Clock::now();
    warned_ = false;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::milliseconds(250));
      const auto elapsed = Clock::now() - roundStart_;
      if (!stopping_ && !warned_ && elapsed > std::chrono::duration<double>(limit_ / 2)) {
        // Said early, so a debugger can be attached while the round still runs.
        std::fprintf(stderr, "quillet_fuzz: a round has run for %g s (process %d)\n", limit_ / 2,
                     static_cast<int>(getpid()));
        warned_ = true;
      }
      if (!stopping_ && elapsed > std::chrono::duration<double>(limit_)) {
        std::fprintf(stderr, "quillet_fuzz: a round ran longer than %g s\n", limit_);
        std::abort();
      }
    }
  }

  double limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool warned_ = false;
  Clock::time_point roundStart_ = Clock::now();
  std::thread thread_;
};

// --- Randomness of the driver's own

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() { return state_ = mix(state_); }
  /// 0 to n-1.
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  uint64_t state_;
};

uint64_t fnv1a(const std::string& text, uint64_t hash = 0xcbf29ce484222325ULL) {
  for (unsigned char c : text) {
    hash = (hash ^ c) * 0x100000001b3ULL;
  }
  return hash;
}

// --- Programs: recorded, never started

/// A program that has ended already, with output made from its launch.
class RecordedProcess final : public Process {
 public:
  RecordedProcess(std::string out, std::string err, int status)
      : output_(std::move(out)), error_(std::move(err)), status_(status) {}
  void wait(double) override {}
  bool finished() const override { return true; }
  std::string& output() override { return output_; }
  std::string& error() override { return error_; }
  bool outputClosed() const override { return true; }
  bool errorClosed() const override { return true; }
  int exitStatus() const override { return status_; }
  void terminate() override { terminated_.store(true); }

 private:
  std::string output_;
  std::string error_;
  int status_;
  std::atomic<bool> terminated_{false};
};

/// The Processes of the fuzzed host. Each command thread stops in start()
/// until the driver lets it through, one at a time in the order the threads
/// arrived, so what they hand to the main thread comes in the same order in
/// every run of a seed.
class RecordedPrograms final : public Processes {
 public:
  /// `folder` is the run's temporary folder, whose name changes from run to
  /// run: the made-up output does not depend on it.
  explicit RecordedPrograms(std::string folder) : folder_(std::move(folder)) {}

  std::unique_ptr<Process> start(const ProcessLaunch& launch, std::string& reason) override {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = arrived_++;
    // Counts the thread as finished when it ends, whatever path it takes.
    thread_local struct Leaving {
      RecordedPrograms* programs = nullptr;
      ~Leaving() {
        if (programs) {
          programs->threadEnded();
        }
      }
    } leaving;
    leaving.programs = this;
    changed_.notify_all();
    changed_.wait(lock, [&] { return releaseAll_ || turn_ == ticket; });
    ++recorded_;
    uint64_t hash = fnv1a(withoutFolder(launch.path));
    for (const std::string& argument : launch.arguments) {
      hash = fnv1a(withoutFolder(argument), hash * 31);
    }
    hash = fnv1a(withoutFolder(launch.workingDirectory), hash);
    Random random(hash);
    if (random.chance(0.2)) {
      reason = random.chance(0.5) ? "no such file" : "not executable";
      return nullptr;
    }
    return std::make_unique<RecordedProcess>(outputFor(random), outputFor(random),
                                             static_cast<int>(random.below(3) == 0 ? random.below(256) : 0));
  }

  /// The text with the run's folder named "FOLDER".
  std::string withoutFolder(std::string text) const {
    for (size_t at = text.find(folder_); !folder_.empty() && at != std::string::npos; at = text.find(folder_, at)) {
      text.replace(at, folder_.size(), "FOLDER");
    }
    return text;
  }

  /// Threads that reached start() and have not ended.
  uint64_t live() const {
    std::lock_guard lock(mutex_);
    return arrived_ - ended_;
  }
  uint64_t arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  uint64_t ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  uint64_t recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
  }
  /// Lets the thread with this ticket through.
  void admit(uint64_t ticket) {
    {
      std::lock_guard lock(mutex_);
      turn_ = ticket;
    }
    changed_.notify_all();
  }
  /// Lets every thread through, for a host that is gone.
  void releaseAll(bool release) {
    {
      std::lock_guard lock(mutex_);
      releaseAll_ = release;
    }
    changed_.notify_all();
  }
  /// Waits, really, until the thread with this ticket ended.
  bool waitEnded(uint64_t count, double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ended_ >= count; });
  }

 private:
  static std::string outputFor(Random& random) {
    static const char* const kPieces[] = {"line\n", "é", "\xff", "\xc3", "\0", "\r\n", "日本", "\x1b[1m", "%d"};
    std::string text;
    const size_t pieces = random.chance(0.05) ? 20000 : random.below(12);
    for (size_t i = 0; i < pieces; ++i) {
      const char* piece = kPieces[random.below(std::size(kPieces))];
      text.append(piece, *piece ? std::strlen(piece) : 1);
    }
    return text;
  }

  void threadEnded() {
    {
      std::lock_guard lock(mutex_);
      ++ended_;
    }
    changed_.notify_all();
  }

  const std::string folder_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t arrived_ = 0;
  uint64_t ended_ = 0;
  uint64_t recorded_ = 0;
  uint64_t turn_ = UINT64_MAX;
  bool releaseAll_ = false;
};

/// Threads of this process with the main thread's name, less the main one:
/// the command threads, since library threads name themselves.
size_t unnamedThreads() {
  auto nameOf = [](const std::string& task) {
    std::ifstream in("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  const std::string mainName = nameOf(std::to_string(getpid()));
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.' && nameOf(entry->d_name) == mainName) {
        ++count;
      }
    }
    closedir(dir);
  }
  return count > 0 ? count - 1 : 0;
}

// --- Images: files decoded for real, network addresses refused

class OfflineImages final : public ImageLoader {
 public:
  std::shared_ptr<Image> imageFromFile(const std::string& path) override { return real_.imageFromFile(path); }
  std::shared_ptr<Image> imageFromURL(const std::string& url) override {
    if (url.rfind("file:", 0) == 0) {
      return real_.imageFromURL(url);
    }
    ++refused;
    return nullptr;
  }
  /// Remote images are never fetched: the request is refused at once, as
  /// for a URL that cannot be fetched.
  ImageFetch fetchImageFromURL(const std::string&, ImageDelivery) override {
    ++refused;
    return {};
  }
  std::shared_ptr<Image> iconForFile(const std::string& path) override { return real_.iconForFile(path); }

  uint64_t refused = 0;

 private:
  pixbuf::PixbufImageLoader real_;
};

// --- The run loop: the sim's, with timers no faster than the clock moves

/// Repeating timers of a tiny interval would fire millions of times in one
/// move of the clock; here a timer waits at least kMinimumInterval.
class FuzzRunLoop final : public RunLoop {
 public:
  static constexpr double kMinimumInterval = 0.05;

  explicit FuzzRunLoop(sim::SimRunLoop& loop) : loop_(loop) {}
  void post(Task task) override { loop_.post(std::move(task)); }
  TimerId addTimer(double intervalSeconds, bool repeats, Task task) override {
    // NaN too.
    const double interval = intervalSeconds >= kMinimumInterval ? intervalSeconds : kMinimumInterval;
    return loop_.addTimer(std::min(interval, 1e9), repeats, std::move(task));
  }
  void cancelTimer(TimerId timer) override { loop_.cancelTimer(timer); }
  bool isMainThread() const override { return loop_.isMainThread(); }
  double now() const override { return loop_.now(); }

 private:
  sim::SimRunLoop& loop_;
};

// --- One host

struct Options {
  uint64_t seed = 1;
  uint64_t firstRound = 0;
  uint64_t rounds = 200;
  double seconds = 0;
  bool alone = false;
  int intensity = 1;
  double roundLimit = 120;
  bool log = false;
  /// A crash of the driver's own at this round, to try the failure report.
  std::optional<uint64_t> crashAt;
  std::string bundle = QUILLET_FUZZ_BUNDLE;
};

struct Totals {
  uint64_t hosts = 0;
  uint64_t results = 0;
  uint64_t logLines = 0;
  uint64_t refusedURLs = 0;
  /// Handler calls by name.
  std::map<std::string, uint64_t> handlerCalls;
  /// Of every log line, so two runs of a seed can be compared.
  uint64_t digest = 0xcbf29ce484222325ULL;
};

class FuzzedHost {
 public:
  FuzzedHost(const std::string& bundlePath, RecordedPrograms& programs, const Options& options, uint64_t seed,
             Totals& totals)
      : programs_(programs),
        options_(options),
        totals_(totals),
        sim_(bundlePath),
        defaults_(kDomain, [this](std::string_view line) { sim_.log.write(line); }),
        runLoop_(sim_.runLoop),
        engine_(events_, "Fuzz"),
        delegate_(std::make_unique<BrindleAppDelegate>(view(), engine_, events_)) {
    sim_.log.echoToStderr = options.log;
    engine_.setLog([this](std::string_view line) { sim_.log.write(line); });
    sim_.screens.list = {Screen{Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1050}}},
                         Screen{Rect{{1920, 0}, {1280, 1024}}, Rect{{1920, 0}, {1280, 1024}}}};
    sim_.workspace.applications = {RunningApplication{"Editor", "org.example.editor", 4242, "/apps/Editor.app", true}};
    events_.installEventHandler(ae::AEEventClass("Fuzz"), ae::AEEventID("Sync"),
                                [this](const ae::AppleEvent&, ae::AppleEvent&) { sync(); });
    sim_.trace.onCall = [this](std::string_view name, const List&) { ++totals_.handlerCalls[std::string(name)]; };
    delegate_->setResultObserver([this](const std::optional<ae::Descriptor>&) { ++totals_.results; });
    delegate_->awakeFromNib();
    sim_.application.setDelegate(delegate_.get());
    delegate_->doAppleScriptWithFunction("doFuzzSetup", setupArguments(seed));
    sync();
    delegate_->applicationDidFinishLaunching();
    settle();
  }

  ~FuzzedHost() {
    // The host goes first, as when the process ends: the command threads
    // still waiting then find no host, and end before the loop they may
    // have posted to goes.
    sim_.application.setDelegate(nullptr);
    delegate_.reset();
    const uint64_t arrived = programs_.arrived();
    programs_.releaseAll(true);
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    while (programs_.ended() < arrived) {
      sim_.runLoop.waitForPosted(0.01);
      if (Clock::now() > limit) {
        std::fprintf(stderr, "quillet_fuzz: command threads did not end\n");
        std::abort();
      }
    }
    programs_.releaseAll(false);
    totals_.refusedURLs += images_.refused;
  }
  FuzzedHost(const FuzzedHost&) = delete;
  FuzzedHost& operator=(const FuzzedHost&) = delete;

  bool ended() const { return sim_.application.terminating; }

  void round(uint64_t number, uint64_t seed) {
    Random random(seed ^ 0x5eedULL);
    delegate_->doAppleScriptWithFunction(
        "doFuzzCase", List{ScriptValue::int64(static_cast<int64_t>(number)), ScriptValue::int64(toLua(seed))});
    sync();
    for (size_t step = 0, steps = 1 + random.below(3); step < steps && !ended(); ++step) {
      act(random);
      sync();
    }
    // A menu left open holds the timers; most rounds end with it chosen
    // from or closed, and with the clock moved on.
    if (sim_.menus.shown() && !ended() && random.chance(0.7)) {
      choose(random, *sim_.menus.shown()->menu);
      sync();
    }
    if (!ended()) {
      sim_.runLoop.advance(static_cast<double>(random.below(600)) / 1000.0);
      sync();
    }
    settle();
    if (options_.log) {
      for (const std::string& failure : sim_.trace.failures) {
        std::fprintf(stderr, "handler failed: %s\n", failure.c_str());
      }
    }
    totals_.logLines += sim_.log.lines.size();
    for (const std::string& line : sim_.log.lines) {
      totals_.digest = fnv1a(programs_.withoutFolder(line), totals_.digest);
    }
    sim_.log.lines.clear();
    sim_.trace.failures.clear();
  }

 private:
  /// The bundle's identifier: the domain of its user defaults.
  static constexpr const char* kDomain = "org.quillet.Fuzz";

  Platform view() {
    Platform sim = sim_.view();
    return Platform{.runLoop = runLoop_,
                    .workspace = sim.workspace,
                    .screens = sim.screens,
                    .input = sim.input,
                    .log = sim.log,
                    .bundle = sim.bundle,
                    .system = sim.system,
                    .windows = sim.windows,
                    .defaults = defaults_,
                    .application = sim.application,
                    .statusBar = sim.statusBar,
                    .contextMenus = sim.contextMenus,
                    .images = images_,
                    .loginItems = sim.loginItems,
                    .trace = sim.trace,
                    .processes = programs_};
  }

  static int64_t toLua(uint64_t value) { return static_cast<int64_t>(value & 0x7fffffffffffffffULL); }

  List setupArguments(uint64_t seed) {
    List rows;
    for (const auto& row : BrindleAppDelegate::inboundCommandRows()) {
      Record record;
      record.set("class", row.eventClass.toString());
      record.set("id", row.eventID.toString());
      record.set("shape", std::string(row.shape));
      record.set("min", ScriptValue::int64(static_cast<int64_t>(row.minLength)));
      record.set("max", row.maxLength > 1000 ? ScriptValue::int64(-1)
                                             : ScriptValue::int64(static_cast<int64_t>(row.maxLength)));
      record.set("served", ScriptValue::boolean(row.served));
      rows.emplace_back(std::move(record));
    }
    List keys;
    for (std::string_view key : BrindleAppDelegate::resultKeyOrder()) {
      keys.emplace_back(key);
    }
    return List{std::move(rows), std::move(keys), ScriptValue::int64(toLua(seed)),
                ScriptValue(sim_.bundle.resourcePath()), ScriptValue::int32(options_.intensity)};
  }

  /// One thing a user or the clock does.
  void act(Random& random) {
    const std::shared_ptr<sim::SimStatusItem> item = sim_.statusBar.item();
    const auto& shown = sim_.menus.shown();
    switch (random.below(9)) {
      case 0:
        if (item && !shown) {
          item->click();
        }
        break;
      case 1:
        if (item && !shown) {
          item->doubleClick();
        }
        break;
      case 2:
        if (item && !shown) {
          item->rightMouseDown();
        }
        break;
      case 3:
        sim_.application.reopen(random.chance(0.5));
        break;
      case 4:
      case 5:
      case 6:
        sim_.runLoop.advance(static_cast<double>(random.below(500)) / 1000.0);
        break;
      default:
        if (shown) {
          choose(random, *shown->menu);
        }
        break;
    }
  }

  /// Chooses an item of the shown menu, maybe in a submenu, or closes it.
  void choose(Random& random, const Menu& menu) {
    std::vector<size_t> path;
    const Menu* level = &menu;
    bool quits = false;
    while (level && !level->items.empty() && path.size() < 4) {
      const size_t index = random.below(level->items.size());
      path.push_back(index);
      const std::shared_ptr<MenuItem>& chosen = level->items[index];
      // The host's own "Quit" item ends the host: chosen now and then only.
      quits = chosen && chosen->displayTitle() == "Quit";
      level = chosen && chosen->submenu && random.chance(0.7) ? chosen->submenu.get() : nullptr;
    }
    if (path.empty() || random.chance(0.2) || (quits && random.chance(0.9)) || !sim_.menus.choose(path)) {
      sim_.menus.close();
    }
  }

  /// Waits until every command thread made so far has reached start(), so
  /// they line up in the order they were made.
  void sync() {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    while (unnamedThreads() > programs_.live()) {
      if (Clock::now() > limit) {
        std::fprintf(stderr, "quillet_fuzz: a thread of the process never reached the program recorder\n");
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  /// Lets the waiting command threads through one at a time and runs what
  /// each hands to the main thread, until none waits. Once the host has
  /// ended nothing more runs, as when the real main loop has stopped.
  void settle() {
    for (;;) {
      sync();
      const uint64_t ended = programs_.ended();
      if (ended >= programs_.arrived() || this->ended()) {
        break;
      }
      programs_.admit(ended);
      const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
      while (programs_.ended() <= ended && !this->ended()) {
        sim_.runLoop.waitForPosted(0.01);
        if (Clock::now() > limit) {
          std::fprintf(stderr, "quillet_fuzz: a command thread did not finish\n");
          std::abort();
        }
      }
    }
    sim_.runLoop.runPending();
  }

  RecordedPrograms& programs_;
  const Options& options_;
  Totals& totals_;
  sim::SimPlatform sim_;
  /// A real property-list file in the private config folder, read again by
  /// the next host: the saved store goes through the file's writer and reader.
  PlistUserDefaults defaults_;
  FuzzRunLoop runLoop_;
  OfflineImages images_;
  ae::EventManager events_;
  LuaEngine engine_;
  std::unique_ptr<BrindleAppDelegate> delegate_;
};

// --- The run

std::string copyBundle(const std::string& from, std::string& folder) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "quillet-fuzz-XXXXXX").string();
  if (error || mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "quillet_fuzz: cannot make a temporary folder\n");
    std::exit(2);
  }
  folder = pattern;
  std::string bundle = folder + "/Fuzz.app";
  std::filesystem::copy(from, bundle, std::filesystem::copy_options::recursive, error);
  if (error) {
    std::fprintf(stderr, "quillet_fuzz: cannot copy %s: %s\n", from.c_str(), error.message().c_str());
    std::exit(2);
  }
  return bundle;
}

/// A private home and XDG folders under the temporary folder, so nothing
/// the host does reaches the user's own.
void usePrivateFolders(const std::string& folder) {
  const std::string home = folder + "/home";
  for (const char* sub : {"", "/.config", "/.local/share", "/.cache", "/runtime"}) {
    std::filesystem::create_directories(home + sub);
  }
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
  chmod((home + "/runtime").c_str(), 0700);
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--seed S] [--rounds N | --seconds T] [--case N [--alone]] [--intensity L]\n"
               "          [--round-limit SECONDS] [--log] [--bundle PATH]\n",
               program);
  return 2;
}

bool parse(int argc, char** argv, Options& options) {
  std::optional<uint64_t> replayCase;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--seed" && (v = value())) {
      options.seed = std::strtoull(v, nullptr, 10);
    } else if (arg == "--rounds" && (v = value())) {
      options.rounds = std::strtoull(v, nullptr, 10);
    } else if (arg == "--seconds" && (v = value())) {
      options.seconds = std::strtod(v, nullptr);
    } else if (arg == "--case" && (v = value())) {
      replayCase = std::strtoull(v, nullptr, 10);
    } else if (arg == "--intensity" && (v = value())) {
      options.intensity = std::max(1, std::atoi(v));
    } else if (arg == "--round-limit" && (v = value())) {
      options.roundLimit = std::strtod(v, nullptr);
    } else if (arg == "--bundle" && (v = value())) {
      options.bundle = v;
    } else if (arg == "--crash-at" && (v = value())) {
      options.crashAt = std::strtoull(v, nullptr, 10);
    } else if (arg == "--alone") {
      options.alone = true;
    } else if (arg == "--log") {
      options.log = true;
    } else {
      return false;
    }
  }
  if (replayCase) {
    // The cases before it build the state the case met, unless it is alone.
    options.firstRound = options.alone ? *replayCase : 0;
    options.rounds = *replayCase + 1 - options.firstRound;
    options.seconds = 0;
  }
  return true;
}

/// Rounds on one host before a fresh one, so a long run meets fresh hosts
/// and the values a host wrote back into main.scpt too.
constexpr uint64_t kRoundsPerHost = 150;

int run(const Options& options) {
  std::string folder;
  const std::string bundle = copyBundle(options.bundle, folder);
  usePrivateFolders(folder);
  installCrashReports();
  std::printf("quillet_fuzz: seed %llu\n", static_cast<unsigned long long>(options.seed));
  std::fflush(stdout);

  RecordedPrograms programs(folder);
  Totals totals;
  Watchdog watchdog(options.roundLimit);
  const Clock::time_point start = Clock::now();
  std::unique_ptr<FuzzedHost> host;
  uint64_t round = options.firstRound;
  uint64_t hostRounds = 0;
  for (;; ++round) {
    if (options.seconds > 0) {
      if (std::chrono::duration<double>(Clock::now() - start).count() >= options.seconds) {
        break;
      }
    } else if (round >= options.firstRound + options.rounds) {
      break;
    }
    watchdog.roundStarts();
    const uint64_t caseSeed = mix(options.seed ^ mix(round));
    if (!host || hostRounds >= kRoundsPerHost) {
      setCaseLine(options.seed, round, options.intensity, "starting a host");
      host.reset();
      host = std::make_unique<FuzzedHost>(bundle, programs, options, caseSeed, totals);
      hostRounds = 0;
      ++totals.hosts;
    }
    setCaseLine(options.seed, round, options.intensity, "in the round");
    if (options.crashAt == round) {
      raise(SIGSEGV);
    }
    if (!host->ended()) {
      host->round(round, caseSeed);
    }
    ++hostRounds;
    if (host->ended()) {
      setCaseLine(options.seed, round, options.intensity, "ending a host");
      host.reset();
    }
  }
  setCaseLine(options.seed, round, options.intensity, "ending the last host");
  host.reset();
  std::printf(
      "quillet_fuzz: seed %llu, cases %llu to %llu: %llu hosts, %llu results, %llu log lines, "
      "%llu programs recorded (none started), %llu image URLs refused, digest %016llx\n",
      static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(options.firstRound),
      static_cast<unsigned long long>(round == 0 ? 0 : round - 1), static_cast<unsigned long long>(totals.hosts),
      static_cast<unsigned long long>(totals.results), static_cast<unsigned long long>(totals.logLines),
      static_cast<unsigned long long>(programs.recorded()), static_cast<unsigned long long>(totals.refusedURLs),
      static_cast<unsigned long long>(totals.digest));
  if (options.log) {
    for (const auto& [name, count] : totals.handlerCalls) {
      std::printf("  %8llu %s\n", static_cast<unsigned long long>(count), name.c_str());
    }
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return 0;
}

}  // namespace
}  // namespace quillet::fuzz

int main(int argc, char** argv) {
  quillet::fuzz::Options options;
  if (!quillet::fuzz::parse(argc, argv, options)) {
    return quillet::fuzz::usage(argv[0]);
  }
  return quillet::fuzz::run(options);
}
