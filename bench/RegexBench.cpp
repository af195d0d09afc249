// Benchmarks of Text/Regx: "matchedlist" over a large text (the layer alone
// and the whole command with its reply), and many short commands from a Lua
// loop, where the pattern cache saves compiling the same pattern each time.
#include <string>

#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/RegexCache.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

constexpr size_t kTextBytes = 1 << 20;
constexpr int kCommandsPerRun = 1000;

/// About 1 MB of words and numbers of a few digits, as a log file has them.
std::string megabyteOfText() {
  std::string text;
  text.reserve(kTextBytes + 32);
  for (unsigned i = 0; text.size() < kTextBytes; ++i) {
    text += "entry ";
    text += std::to_string((i * 2654435761U) % 100000);
    text += (i % 8 == 7) ? " done\n" : " ok, ";
  }
  text.resize(kTextBytes);
  return text;
}

void BM_AllMatchesOfDigitsInOneMegabyte(benchmark::State& state) {
  const std::string text = megabyteOfText();
  size_t found = 0;
  for (auto _ : state) {
    auto outcome = regex::allMatches("[0-9]+", text);
    found = outcome.value.size();
    benchmark::DoNotOptimize(outcome.value.data());
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_AllMatchesOfDigitsInOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_MatchedListCommandOneMegabyte(benchmark::State& state) {
  test::LuaHost host("RegexBench");
  ae::AppleEvent event{ae::AEEventClass("Text"), ae::AEEventID("Regx")};
  event.setDirectParameter(*descriptorFromScriptValue(ScriptValue(List{"matchedlist", "[0-9]+", megabyteOfText()})));
  for (auto _ : state) {
    ae::AppleEvent reply;
    host.events.dispatch(event, reply);
    benchmark::DoNotOptimize(reply.directParameter());
  }
}
BENCHMARK(BM_MatchedListCommandOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_ShortMatchedListFromLua(benchmark::State& state) {
  test::LuaHost host("RegexBench");
  host.writeMainScript(R"lua(
function doMatch(n)
  local found
  for i = 1, n do
    found = quillet.send("Text", "Regx", {"matchedlist", "[0-9]+", "order 66 shipped in 3 boxes"})
  end
  return {last = found[#found]}
end
)lua");
  host.delegate.setResultObserver(
      [](const std::optional<ae::Descriptor>& result) { benchmark::DoNotOptimize(result); });
  const List argument{ScriptValue::int32(kCommandsPerRun)};
  host.delegate.doAppleScriptWithFunction("doMatch", List{ScriptValue::int32(1)});  // load and compile first
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doMatch", argument);
  }
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
  state.counters["time_per_command"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCommandsPerRun),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ShortMatchedListFromLua)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
