// Benchmarks of the paths every handler call takes: the call itself with its
// trailing records, the value conversions, and an inbound command from Lua.
#include <algorithm>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InfoRecords.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "ScriptEngine/lua/LuaState.h"
#include "ScriptEngine/lua/LuaValues.h"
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

  explicit BenchHost(const std::string& source, const std::function<void(sim::SimPlatform&)>& machine = setUpMachine)
      : LuaHost("Bench", machine) {
    writeMainScript(source);
    delegate.setResultObserver([](const std::optional<ae::Descriptor>& result) { benchmark::DoNotOptimize(result); });
  }
};

// A machine with `applications` running applications (the second one
// active) and `screens` screens side by side.
void setUpMachineOfSize(sim::SimPlatform& sim, int applications, int screens) {
  sim.workspace.applications.clear();
  for (int i = 0; i < applications; ++i) {
    const std::string name = "App" + std::to_string(i);
    sim.workspace.applications.push_back(RunningApplication{
        name, "org.example." + name, 100 + i, "/apps/" + name + ".app", i == std::min(1, applications - 1)});
  }
  sim.screens.list.clear();
  for (int i = 0; i < screens; ++i) {
    const double x = 1920.0 * i;
    sim.screens.list.push_back(Screen{Rect{{x, 0}, {1920, 1080}}, Rect{{x, 0}, {1920, i == 0 ? 1050.0 : 1080.0}}});
  }
}

// The size of a trailing record as Lua sees it: its fields and list slots,
// and its tables.
struct RecordShape {
  int64_t entries = 0;
  int64_t tables = 0;

  void add(const ScriptValue& value) {
    if (const Record* record = value.recordIf()) {
      ++tables;
      for (const auto& [key, item] : *record) {
        ++entries;
        add(item);
      }
    } else if (const List* list = value.listIf()) {
      ++tables;
      for (const ScriptValue& item : *list) {
        ++entries;
        add(item);
      }
    }
  }
};

void BM_HandlerCallReturningEmptyRecord(benchmark::State& state) {
  BenchHost host("function doBench(activeApp, hostInfo) return {} end\n");
  host.delegate.doAppleScriptWithFunction("doBench", {});  // load and compile outside the loop
  bench::InstructionCounter instructions;
  instructions.start();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doBench", {});
  }
  instructions.stopAndReport(state);
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
  // The shape the call floors (bench/CallFloorBench.cpp) build by hand.
  RecordShape shape;
  for (const ScriptValue& record : host.delegate.infoRecords().makeArgv({})) {
    shape.add(record);
  }
  state.counters["record_entries"] = static_cast<double>(shape.entries);
  state.counters["record_tables"] = static_cast<double>(shape.tables);
}
BENCHMARK(BM_HandlerCallReturningEmptyRecord);

// The same call with the trailing records built fresh for each call, as the
// engine did before it kept them.
void BM_HandlerCallFreshRecords(benchmark::State& state) {
  BenchHost host("function doBench(activeApp, hostInfo) return {} end\n");
  host.engine.setRecordViews(false);
  host.delegate.doAppleScriptWithFunction("doBench", {});
  bench::InstructionCounter instructions;
  instructions.start();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doBench", {});
  }
  instructions.stopAndReport(state);
}
BENCHMARK(BM_HandlerCallFreshRecords);

// The call by the number of running applications and of screens: flat in
// both once the records are kept.
void BM_HandlerCallByMachineSize(benchmark::State& state) {
  const int applications = static_cast<int>(state.range(0));
  const int screens = static_cast<int>(state.range(1));
  BenchHost host("function doBench(activeApp, hostInfo) return {} end\n",
                 [&](sim::SimPlatform& sim) { setUpMachineOfSize(sim, applications, screens); });
  host.delegate.doAppleScriptWithFunction("doBench", {});
  bench::InstructionCounter instructions;
  instructions.start();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doBench", {});
  }
  instructions.stopAndReport(state);
}
BENCHMARK(BM_HandlerCallByMachineSize)->ArgsProduct({{1, 3, 10, 30}, {1, 2, 4}});

// A handler that reads what handlers usually read: a field of each record,
// the screen list's length and the first screen's width.
void BM_HandlerCallReadingRecords(benchmark::State& state) {
  BenchHost host(
      "function doBench(activeApp, hostInfo)\n"
      "  local n = #tostring(activeApp.localizedName) + activeApp.cursorX + #hostInfo.scriptPath\n"
      "  return { result = n + #hostInfo.screenList + hostInfo.screenList[1].width }\n"
      "end\n");
  host.engine.setRecordViews(state.range(0) != 0);
  host.delegate.doAppleScriptWithFunction("doBench", {});
  bench::InstructionCounter instructions;
  instructions.start();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doBench", {});
  }
  instructions.stopAndReport(state);
}
BENCHMARK(BM_HandlerCallReadingRecords)->ArgName("views")->Arg(0)->Arg(1);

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

// The trailing records of a handler call pushed into a Lua state, straight
// from the host values and through their descriptors (the way the engine
// took before), on their own: the conversions without the call around them.
void pushTrailingRecords(benchmark::State& state, bool direct) {
  BenchHost host("function doNothing() end\n");
  const List records = host.delegate.infoRecords().makeArgv({});
  ae::EventManager events;
  lua::LuaState lua(events, LuaEngine::kDefaultMemoryLimit);
  lua.protect([](lua_State* L) {
    lua_createtable(L, 0, 8);
    lua::openValueLibrary(L);
    lua_setglobal(L, "quillet");
  });
  bench::InstructionCounter instructions;
  instructions.start();
  lua.protect([&](lua_State* L) {
    for (auto _ : state) {
      if (direct) {
        lua::pushScriptValues(L, records.data(), records.size());
      } else {
        for (const ScriptValue& record : records) {
          lua::pushDescriptor(L, *descriptorFromScriptValue(record));
        }
      }
      lua_settop(L, 0);
    }
    lua_gc(L, LUA_GCCOLLECT);
  });
  instructions.stopAndReport(state);
}
void BM_TrailingRecordsIntoLuaDirect(benchmark::State& state) { pushTrailingRecords(state, true); }
void BM_TrailingRecordsIntoLuaThroughDescriptors(benchmark::State& state) { pushTrailingRecords(state, false); }
BENCHMARK(BM_TrailingRecordsIntoLuaDirect);
BENCHMARK(BM_TrailingRecordsIntoLuaThroughDescriptors);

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
