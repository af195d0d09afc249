// quillet.send beside its floor: a bare call from a Lua loop of a C function
// that answers its integer argument, in a state set up as the engine sets up
// a script's (its allocator, its time limit, its collector). Run it in
// one go with BM_SendRoundTrip (HostBench.cpp), so the ratio comes from one run:
//   quillet_bench --benchmark_filter='BareLuaToCCall|SendRoundTrip|SendOf|DictGetV' --benchmark_repetitions=5
// The counters give instructions per call too, which the load of a shared
// machine does not move.
#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaState.h"
#include "bench/InstructionCounter.h"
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

// Answers its last argument, as the echo command of a send does.
int answerArgument(lua_State* /*L*/) { return 1; }

// `call` is the loop's body: the floor proper calls the function with the
// integer alone; the second form has the shape of a send (a field of a
// table, two texts before the integer), so the difference to a send is the
// send's own work.
void runBareCalls(benchmark::State& state, const char* call) {
  ae::EventManager events;
  lua::LuaState lua(events, size_t{1} << 30);
  int loop = LUA_NOREF;
  std::string failure;
  lua.protect(
      [&](lua_State* L) {
        luaL_openlibs(L);
        lua_register(L, "answer", &answerArgument);
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, &answerArgument);
        lua_setfield(L, -2, "answer");
        lua_setglobal(L, "bench");
        const std::string source = std::string("return function(n) for i = 1, n do ") + call + " end end";
        if (luaL_dostring(L, source.c_str()) != LUA_OK) {
          lua_error(L);
        }
        loop = luaL_ref(L, LUA_REGISTRYINDEX);
      },
      &failure);
  if (loop == LUA_NOREF) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const bench::InstructionCounter instructions;
  const uint64_t start = instructions.read();
  for (auto _ : state) {
    lua.protect([&](lua_State* L) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
      lua_pushinteger(L, kCallsPerIteration);
      lua_call(L, 1, 0);
    });
  }
  instructions.report(state, start, static_cast<double>(state.iterations()) * kCallsPerIteration,
                      "instructions_per_call");
  countPerCall(state);
}

void BM_BareLuaToCCall(benchmark::State& state) { runBareCalls(state, "answer(i)"); }
BENCHMARK(BM_BareLuaToCCall)->Unit(benchmark::kMillisecond);

void BM_BareLuaToCCallShapedAsSend(benchmark::State& state) { runBareCalls(state, "bench.answer('Test', 'Noop', i)"); }
BENCHMARK(BM_BareLuaToCCallShapedAsSend)->Unit(benchmark::kMillisecond);

// The echo command's quick form: the parameter as it came.
bool echoScalar(void* /*context*/, const ae::ScalarParameter& parameter, ae::Scalar& answer) {
  if (parameter.isList) {
    return false;
  }
  answer = parameter.value;
  return true;
}

enum class EchoPath : uint8_t { Quick, EventOnly };

// One send of a scalar to a command that answers its parameter, as
// BM_SendRoundTrip does for an integer, here for each kind of scalar: the
// command with its quick form, or with its event handler alone.
void runSends(benchmark::State& state, const char* value, EchoPath path = EchoPath::Quick) {
  test::LuaHost host("SendBench");
  host.writeMainScript(std::string("function doLoop(n) local v = ") + value +
                       " for i = 1, n do quillet.send('Test', 'Echo', v) end return {} end\n");
  host.events.installEventHandler(
      ae::AEEventClass("Test"), ae::AEEventID("Echo"),
      [](const ae::AppleEvent& event, ae::AppleEvent& reply) {
        if (const ae::Descriptor* p = event.directParameter()) {
          reply.setDirectParameter(*p);
        }
      },
      path == EchoPath::Quick ? ae::ScalarForm{&echoScalar, nullptr} : ae::ScalarForm{});
  const List argument{ScriptValue::int32(kCallsPerIteration)};
  const bench::InstructionCounter instructions;
  const uint64_t start = instructions.read();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doLoop", argument);
  }
  instructions.report(state, start, static_cast<double>(state.iterations()) * kCallsPerIteration,
                      "instructions_per_call");
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
  countPerCall(state);
}

void BM_SendOfInteger(benchmark::State& state) { runSends(state, "42"); }
BENCHMARK(BM_SendOfInteger)->Unit(benchmark::kMillisecond);
void BM_SendOfReal(benchmark::State& state) { runSends(state, "2.5"); }
BENCHMARK(BM_SendOfReal)->Unit(benchmark::kMillisecond);
void BM_SendOfShortText(benchmark::State& state) { runSends(state, "'short text'"); }
BENCHMARK(BM_SendOfShortText)->Unit(benchmark::kMillisecond);
// The same integer send through the event and reply, for the difference.
void BM_SendOfIntegerByEvent(benchmark::State& state) { runSends(state, "42", EchoPath::EventOnly); }
BENCHMARK(BM_SendOfIntegerByEvent)->Unit(benchmark::kMillisecond);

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
  const bench::InstructionCounter instructions;
  const uint64_t start = instructions.read();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doLoop", argument);
  }
  instructions.report(state, start, static_cast<double>(state.iterations()) * kCallsPerIteration,
                      "instructions_per_call");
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
