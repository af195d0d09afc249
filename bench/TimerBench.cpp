// Benchmarks of the timers on the sim backend's virtual clock: the host's
// own cost of asking for delayed calls and of running them, with a stand-in
// engine so the script's cost is left out.
#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

struct TimerHost {
  TimerHost() : bundle(test::makeBundle(dir.path(), "Bench")), sim(bundle), delegate(sim.view(), engine, events) {
    test::writeFile(test::scriptPath(bundle), "-- main\n");
    delegate.awakeFromNib();
    engine.respond = [this](const test::FakeScriptEngine::Call&) {
      ++calls;
      engine.calls.clear();
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  test::TempDir dir;
  std::string bundle;
  sim::SimPlatform sim;
  test::FakeScriptEngine engine;
  ae::EventManager events;
  BrindleAppDelegate delegate;
  int64_t calls = 0;
};

// Many names pending at once, each requested by its own result record, then
// all of them falling due.
void BM_DelayedCallsRequestedAndRun(benchmark::State& state) {
  const auto names = static_cast<int>(state.range(0));
  TimerHost host;
  std::vector<ae::Descriptor> requests;
  for (int i = 0; i < names; ++i) {
    requests.push_back(*descriptorFromScriptValue(
        test::textRecord({{"doaftersec", test::textRecord({{"handler", "job" + std::to_string(i)},
                                                           {"sec", ScriptValue::real(1 + i % 10)},
                                                           {"userinfo", ScriptValue::int32(i)}})}})));
  }
  for (auto _ : state) {
    for (const auto& request : requests) {
      host.delegate.handleAppleScriptResult(request);
    }
    host.sim.runLoop.advance(11);
  }
  if (host.calls != static_cast<int64_t>(state.iterations()) * names) {
    state.SkipWithError("not every delayed call ran once");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * names);
}
BENCHMARK(BM_DelayedCallsRequestedAndRun)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_IdleTicks(benchmark::State& state) {
  TimerHost host;
  host.delegate.handleAppleScriptResult(
      *descriptorFromScriptValue(test::textRecord({{"idlesec", ScriptValue::real(0.5)}})));
  for (auto _ : state) {
    host.sim.runLoop.advance(0.5);
  }
  if (host.calls != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("one idle call per interval expected");
  }
}
BENCHMARK(BM_IdleTicks);

}  // namespace
}  // namespace quillet
