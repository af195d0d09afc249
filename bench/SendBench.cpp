// quillet.send beside its floor: a bare call from a Lua loop of a C function
// that answers its integer argument, in a state set up as the engine sets up
// a script's (its allocator, its time-limit hook, its collector). Run it in
// one go with BM_SendRoundTrip (HostBench.cpp), so the ratio comes from one run:
//   quillet_bench --benchmark_filter='BareLuaToCCall|SendRoundTrip|DictGetV' --benchmark_repetitions=5
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaState.h"
#include "lauxlib.h"
#include "lualib.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

constexpr int kCallsPerIteration = 10000;

void countPerCall(benchmark::State& state) {
  state.counters["time_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCallsPerIteration),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

int answerArgument(lua_State* L) {
  lua_settop(L, 1);
  return 1;
}

void BM_BareLuaToCCall(benchmark::State& state) {
  ae::EventManager events;
  lua::LuaState lua(events, size_t{1} << 30);
  int loop = LUA_NOREF;
  std::string failure;
  lua.protect(
      [&](lua_State* L) {
        luaL_openlibs(L);
        lua_register(L, "answer", &answerArgument);
        if (luaL_dostring(L, "return function(n) for i = 1, n do answer(i) end end") != LUA_OK) {
          lua_error(L);
        }
        loop = luaL_ref(L, LUA_REGISTRYINDEX);
      },
      &failure);
  if (loop == LUA_NOREF) {
    state.SkipWithError(failure.c_str());
    return;
  }
  for (auto _ : state) {
    lua.protect([&](lua_State* L) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
      lua_pushinteger(L, kCallsPerIteration);
      lua_call(L, 1, 0);
    });
  }
  countPerCall(state);
}
BENCHMARK(BM_BareLuaToCCall)->Unit(benchmark::kMillisecond);

// The host's own command on an integer variable: a list parameter in, the
// stored value out, through the host's conversions both ways.
void BM_DictGetVOfInteger(benchmark::State& state) {
  test::LuaHost host("SendBench");
  host.writeMainScript(
      "function doLoop(n)\n"
      "  quillet.send('Dict', 'SetV', {'bench', 'count', 42})\n"
      "  local last\n"
      "  for i = 1, n do last = quillet.send('Dict', 'GetV', {'bench', 'count'}) end\n"
      "  return {result = last}\n"
      "end\n");
  const List argument{ScriptValue::int32(kCallsPerIteration)};
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doLoop", argument);
  }
  const ScriptValue* last = host.lastResultValue("result");
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  } else if (last == nullptr || *last != ScriptValue::int32(42)) {
    state.SkipWithError("GetV did not answer the stored integer");
  }
  countPerCall(state);
}
BENCHMARK(BM_DictGetVOfInteger)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
