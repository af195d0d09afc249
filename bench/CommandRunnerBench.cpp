// Benchmarks of the external command runner with real programs: the time
// from a program's end to the start of its output handler, and many
// commands with large outputs at once (all output checked, peak memory
// reported), delivered as they come or waiting together behind a running
// handler. The main loop is the sim backend's, woken by the commands'
// threads as the real one is.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/CommandRunner.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

class RunnerHost {
 public:
  using Handler = std::function<void(const List& given)>;

  RunnerHost()
      : bundle_(test::makeBundle(dir.path(), "Bench")), sim_(bundle_), delegate_(sim_.view(), engine_, events_) {
    test::writeFile(test::scriptPath(bundle_), "-- main\n");
    delegate_.awakeFromNib();
    engine_.respond = [this](const test::FakeScriptEngine::Call& call) {
      if (during_ && !call.handler.starts_with("docommandresult")) {
        during_();
      } else if (onHandler && call.parameters) {
        if (auto list = listFromDescriptor(*call.parameters); list && list->size() >= 2) {
          onHandler(List(list->begin(), list->end() - 2));
        }
      }
      engine_.calls.clear();  // the engine keeps every call otherwise
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  /// Calls a handler whose call runs `during` on the main thread, with
  /// events held by the running handler meanwhile.
  void callHandler(std::function<void()> during) {
    during_ = std::move(during);
    delegate_.doAppleScriptWithFunction("doRun", {});
    during_ = nullptr;
  }

  CommandRunner& commands() { return delegate_.commands(); }

  void run(const Record& command) {
    delegate_.handleAppleScriptResult(descriptorFromScriptValue(test::textRecord({{"command", command}})));
  }

  /// Runs posted work until `done` holds; false after a minute.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      sim_.runLoop.waitForPosted(0.5);
    }
    return true;
  }

  test::TempDir dir;
  Handler onHandler;

 private:
  std::function<void()> during_;
  std::string bundle_;
  sim::SimPlatform sim_;
  test::FakeScriptEngine engine_;
  ae::EventManager events_;
  BrindleAppDelegate delegate_;
};

double realNowNanoseconds() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The program prints the time and exits at once ("exec", so the shell is
// gone too): the handler measures from that moment. The figure includes the
// program's own exit, so it is an upper bound of end-to-handler.
void BM_ProgramEndToHandlerStart(benchmark::State& state) {
  RunnerHost host;
  double latencySum = 0;
  int reports = 0;
  host.onHandler = [&](const List& given) {
    const double now = realNowNanoseconds();
    const std::string* out = given.empty() ? nullptr : given[0].textIf();
    if (out && !out->empty()) {
      latencySum += now - std::stod(*out);
      ++reports;
    }
  };
  const Record command = test::textRecord(
      {{"commandpath", "/bin/sh"}, {"argvlist", List{"-c", "exec /bin/date +%s%N"}}, {"handler", "Latency"}});
  for (auto _ : state) {
    const int before = reports;
    host.run(command);
    if (!host.pumpUntil([&] { return reports > before; })) {
      state.SkipWithError("no report");
      return;
    }
  }
  state.counters["end_to_handler_us"] = benchmark::Counter(latencySum / 1000.0 / std::max(reports, 1));
}
BENCHMARK(BM_ProgramEndToHandlerStart)->Unit(benchmark::kMillisecond)->Iterations(200);

// 50 programs started at once, each writing 1 MB to standard output; every
// byte is checked against the file they print.
void BM_FiftyCommandsOfOneMegabyte(benchmark::State& state) {
  constexpr int kCommands = 50;
  constexpr size_t kBytes = 1024 * 1024;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakBefore = static_cast<double>(usage.ru_maxrss) / 1024.0;
  RunnerHost host;
  std::string content;
  content.reserve(kBytes);
  for (size_t line = 0; content.size() < kBytes; ++line) {
    content += "line " + std::to_string(line) + " of the output of a command, in plain text\n";
  }
  content.resize(kBytes - 1);
  content += '\n';
  const std::string file = host.dir.path() + "/megabyte.txt";
  test::writeFile(file, content);

  int reports = 0;
  int intact = 0;
  host.onHandler = [&](const List& given) {
    ++reports;
    if (!given.empty() && given[0].textIf() && *given[0].textIf() == content) {
      ++intact;
    }
  };
  const Record command = test::textRecord({{"commandpath", "/bin/cat"}, {"argvlist", List{file}}, {"handler", "Big"}});
  for (auto _ : state) {
    reports = 0;
    intact = 0;
    for (int i = 0; i < kCommands; ++i) {
      host.run(command);
    }
    if (!host.pumpUntil([&] { return reports == kCommands; })) {
      state.SkipWithError("not every command reported");
      return;
    }
    if (intact != kCommands) {
      state.SkipWithError("output was not delivered intact");
      return;
    }
  }
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["peak_rss_MB"] = benchmark::Counter(peak);
  state.counters["peak_rss_growth_MB"] = benchmark::Counter(peak - peakBefore);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCommands * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_FiftyCommandsOfOneMegabyte)->Unit(benchmark::kMillisecond)->Iterations(5);

/// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMegabytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

/// The peak resident memory starts again from the present one.
void resetPeakResidentMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// 50 programs of 1 MB each that end while a handler runs, so that their
// reports wait for it together, as those of commands started from "run"
// do; then every report is delivered and checked. Peak resident memory from
// the handler's start, beside the resident memory just before it (the
// floor): what waits in memory is bounded by the runner's output budget,
// the rest waits in temporary files.
void BM_FiftyReportsWaitingBehindAHandler(benchmark::State& state) {
  constexpr int kCommands = 50;
  constexpr size_t kBytes = 1024 * 1024;
  RunnerHost host;
  std::string content;
  content.reserve(kBytes);
  for (size_t line = 0; content.size() < kBytes; ++line) {
    content += "line " + std::to_string(line) + " of the output of a command, in plain text\n";
  }
  content.resize(kBytes - 1);
  content += '\n';
  const std::string file = host.dir.path() + "/megabyte.txt";
  test::writeFile(file, content);

  int reports = 0;
  int intact = 0;
  host.onHandler = [&](const List& given) {
    ++reports;
    if (!given.empty() && given[0].textIf() && *given[0].textIf() == content) {
      ++intact;
    }
  };
  double floorSum = 0;
  double peakSum = 0;
  for (auto _ : state) {
    reports = 0;
    intact = 0;
    const double floor = statusMegabytes("VmRSS");
    resetPeakResidentMemory();
    bool ended = false;
    host.callHandler([&] {
      std::vector<std::string> markers;
      for (int i = 0; i < kCommands; ++i) {
        markers.push_back(host.dir.path() + "/ended" + std::to_string(i));
        unlink(markers.back().c_str());
        host.run(test::textRecord({{"commandpath", "/bin/sh"},
                                   {"argvlist", List{"-c", "cat \"$1\"; : > \"$2\"", "sh", file, markers.back()}},
                                   {"handler", "Big"},
                                   {"name", "fifty"}}));
      }
      // Each output outgrows its pipe, so a program ends only once its
      // thread reads it; with all ended and unfiled, every report waits.
      ended = host.pumpUntil([&] {
        for (const std::string& marker : markers) {
          if (access(marker.c_str(), F_OK) != 0) {
            return false;
          }
        }
        return host.commands().commandTasksFor(ScriptValue("fifty")) == nullptr;
      });
    });
    if (!ended || !host.pumpUntil([&] { return reports == kCommands; })) {
      state.SkipWithError("not every command reported");
      return;
    }
    if (intact != kCommands) {
      state.SkipWithError("output was not delivered intact");
      return;
    }
    floorSum += floor;
    peakSum += statusMegabytes("VmHWM");
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["floor_rss_MB"] = benchmark::Counter(floorSum / runs);
  state.counters["peak_rss_MB"] = benchmark::Counter(peakSum / runs);
  state.counters["peak_over_floor_MB"] = benchmark::Counter((peakSum - floorSum) / runs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCommands * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_FiftyReportsWaitingBehindAHandler)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quillet
