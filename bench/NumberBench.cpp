// Benchmark of the number variables: a script adding decimal fractions to a
// stored number with Dict/Num_, the way a counter or a running total does.
#include <string>

#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/VariableStore.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

constexpr int kCommandsPerCall = 10000;

void BM_DecimalAddsFromLua(benchmark::State& state) {
  test::LuaHost host("NumberBench");
  host.writeMainScript(R"(
function doLoop(n)
  quillet.send("Dict", "DelV", {"bench", "total"})
  local last
  for i = 1, n do
    last = quillet.send("Dict", "Num_", {"bench", "total", "+", 0.1})
  end
  return { result = last }
end
)");
  List argument{ScriptValue::int32(kCommandsPerCall)};
  host.delegate.doAppleScriptWithFunction("doLoop", argument);  // load and compile outside the loop
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doLoop", argument);
  }
  // The point of the decimal: ten thousand tenths are exactly 1000.
  const ScriptValue* total = host.delegate.variableStore().scriptVarDic().find("bench")->recordIf()->find("total");
  if (!total || !total->numberIf() || total->numberIf()->decimalText() != "1000") {
    state.SkipWithError("the sum of 10,000 times 0.1 is not exactly 1000");
  }
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
  state.counters["time_per_command"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCommandsPerCall),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DecimalAddsFromLua)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
