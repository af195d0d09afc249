// Benchmarks of the paths every handler call takes: the call itself with its
// trailing records, the value conversions, and an inbound command from Lua.
#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "bench/InstructionCounter.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

// A host on the sim backend with three running applications and two screens,
// running the given main script.
class BenchHost : public test::LuaHost {
 public:
  static void setUpMachine(sim::SimPlatform& sim) {
    sim.workspace.applications = {
        RunningApplication{"Finder", "org.example.files", 101, "/apps/Files.app", false},
        RunningApplication{"Editor", "org.example.editor", 102, "/apps/Editor.app", true},
        RunningApplication{"Terminal", "org.example.terminal", 103, "/apps/Terminal.app", false},
    };
    sim.screens.list = {
        Screen{Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1050}}},
        Screen{Rect{{1920, 0}, {1280, 1024}}, Rect{{1920, 0}, {1280, 1024}}},
    };
  }

  explicit BenchHost(const std::string& source) : LuaHost("Bench", setUpMachine) {
    writeMainScript(source);
    delegate.setResultObserver([](const std::optional<ae::Descriptor>& result) { benchmark::DoNotOptimize(result); });
  }
};

void BM_HandlerCallReturningEmptyRecord(benchmark::State& state) {
  BenchHost host("function doBench(activeApp, hostInfo) return {} end\n");
  host.delegate.doAppleScriptWithFunction("doBench", {});  // load and compile outside the loop
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doBench", {});
  }
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
}
BENCHMARK(BM_HandlerCallReturningEmptyRecord);

List shortTexts(size_t count) {
  List list;
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    list.emplace_back("item " + std::to_string(i));
  }
  return list;
}

constexpr size_t kConversionItems = 100000;

void BM_HostToEngineTextList(benchmark::State& state) {
  ScriptValue value(shortTexts(kConversionItems));
  for (auto _ : state) {
    auto descriptor = descriptorFromScriptValue(value);
    benchmark::DoNotOptimize(descriptor);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kConversionItems));
  state.counters["time_per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kConversionItems),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_HostToEngineTextList)->Unit(benchmark::kMillisecond);

void BM_EngineToHostTextList(benchmark::State& state) {
  auto descriptor = descriptorFromScriptValue(ScriptValue(shortTexts(kConversionItems)));
  for (auto _ : state) {
    auto value = scriptValueFromDescriptor(*descriptor);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kConversionItems));
  state.counters["time_per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kConversionItems),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_EngineToHostTextList)->Unit(benchmark::kMillisecond);

// The whole way into Lua and back: the list as a handler argument, returned
// by the handler as its result, converted back to a host value.
void BM_TextListThroughLuaHandler(benchmark::State& state) {
  BenchHost host("function doEcho(list) return { result = list } end\n");
  List argument{ScriptValue(shortTexts(kConversionItems))};
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doEcho", argument);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kConversionItems));
  state.counters["time_per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kConversionItems),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_TextListThroughLuaHandler)->Unit(benchmark::kMillisecond);

constexpr int kSendsPerCall = 10000;

void BM_SendRoundTrip(benchmark::State& state) {
  BenchHost host("function doLoop(n) for i = 1, n do quillet.send('Test', 'Noop', i) end return {} end\n");
  host.events.installEventHandler(ae::AEEventClass("Test"), ae::AEEventID("Noop"),
                                  [](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                    if (const ae::Descriptor* p = event.directParameter()) {
                                      reply.setDirectParameter(*p);
                                    }
                                  });
  List argument{ScriptValue::int32(kSendsPerCall)};
  const bench::InstructionCounter instructions;
  const uint64_t start = instructions.read();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doLoop", argument);
  }
  instructions.report(state, start, static_cast<double>(state.iterations()) * kSendsPerCall, "instructions_per_send");
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
  state.counters["time_per_send"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSendsPerCall),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_SendRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
