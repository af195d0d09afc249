// Benchmarks of the variable store: a script setting and reading a variable,
// and a large store saved to and loaded from its user-defaults file.
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/VariableStore.h"
#include "Platform/posix/PlistUserDefaults.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

/// User defaults that forward to whichever file-backed defaults are current,
/// so one delegate can load from a freshly read file each time.
class SwappableDefaults final : public UserDefaults {
 public:
  // Each of these calls dereferences target, which is null until StoreHost::readDefaults first
  // fills it.
  std::optional<ScriptValue> objectForKey(std::string_view key) const override { return target->objectForKey(key); }
  void setObject(std::string_view key, const ScriptValue& value) override { target->setObject(key, value); }
  void removeObjectForKey(std::string_view key) override { target->removeObjectForKey(key); }
  bool synchronize() override { return target->synchronize(); }

  // Owns the current defaults; assigning a new object destroys the one before.
  std::unique_ptr<UserDefaults> target;
};

// A host on the sim backend running the given main script, with its user
// defaults in a file of a temporary folder.
class StoreHost {
 public:
  // The delegate is built while defaults_ has no target yet; the body then writes the script and
  // reads the defaults before awakeFromNib, so both are in place when the host starts.
  explicit StoreHost(const std::string& source)
      : bundle_(test::makeBundle(dir_.path(), "StoreBench")),
        sim_(bundle_),
        engine_(events_, "Quillet"),
        delegate_(platformView(), engine_, events_) {
    test::writeFile(test::scriptPath(bundle_), source);
    readDefaults();
    delegate_.awakeFromNib();
    delegate_.setResultObserver([](const std::optional<ae::Descriptor>& result) { benchmark::DoNotOptimize(result); });
  }

  /// Reads the defaults file anew, as a new launch does.
  void readDefaults() {
    // The path is the same on each call, so a new object finds what an earlier one saved there.
    // The callback captures this, so a StoreHost must stay where it was built.
    defaults_.target = std::make_unique<PlistUserDefaults>("org.example.storebench", dir_.path() + "/defaults.plist",
                                                           [this](std::string_view line) { sim_.log.write(line); });
  }

  BrindleAppDelegate& delegate() { return delegate_; }
  sim::SimSystemLog& log() { return sim_.log; }

 private:
  // Runs in the constructor's initializer list for delegate_, so sim_ and defaults_ must be
  // declared before it.
  Platform platformView() { return test::withDefaults(sim_, defaults_); }

  // The order of these members matters: each is built from those above it, and destruction runs in
  // reverse, so the delegate goes first and the folder last.
  test::TempDir dir_;
  std::string bundle_;
  sim::SimPlatform sim_;
  SwappableDefaults defaults_;
  ae::EventManager events_;
  LuaEngine engine_;
  BrindleAppDelegate delegate_;
};

constexpr int kPairsPerCall = 10000;

// Each pair is two sends, so one iteration makes 20000. If each read gives back the value just
// set, total ends at 10000 * 10001 / 2 = 50005000.
void BM_SetThenGetFromLua(benchmark::State& state) {
  StoreHost host(R"(
function doLoop(n)
  local total = 0
  for i = 1, n do
    quillet.send("Dict", "SetV", {"bench", "counter", i})
    total = total + quillet.send("Dict", "GetV", {"bench", "counter", 0})
  end
  return { result = total }
end
)");
  List argument{ScriptValue::int32(kPairsPerCall)};
  host.delegate().doAppleScriptWithFunction("doLoop", argument);  // load and compile outside the loop
  for (auto _ : state) {
    host.delegate().doAppleScriptWithFunction("doLoop", argument);
  }
  // Script failures are looked for only in the log, which also covers the warm-up call; the first
  // line becomes the error text.
  if (!host.log().lines.empty()) {
    state.SkipWithError(host.log().lines.front().c_str());
  }
  // Rate and invert together give seconds per pair: 100 iterations in 2 s are 1000000 pairs, shown
  // as 2 microseconds.
  state.counters["time_per_pair"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPairsPerCall),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_SetThenGetFromLua)->Unit(benchmark::kMillisecond);

constexpr int kVariables = 10000;
constexpr int kDictionaries = 10;

/// One value of each kind in turn.
ScriptValue mixedValue(int i) {
  switch (i % 7) {
    case 0:
      return ScriptValue("text value number " + std::to_string(i));
    case 1:
      return ScriptValue::int32(i);
    case 2:
      // Too large for 32 bits, so the value needs the 64-bit kind.
      return ScriptValue::int64(int64_t{5000000000} + i);
    case 3:
      // Here i is never a multiple of 7, so the fraction never ends in decimal, as 3 / 7.0 =
      // 0.428571...
      return ScriptValue::real(i / 7.0);
    case 4:
      return ScriptValue::boolean(i % 2 == 0);
    case 5:
      return ScriptValue(List{ScriptValue("a"), ScriptValue::int32(i), ScriptValue::real(0.5)});
    default: {
      Record record;
      record.set(std::string("name"), ScriptValue("item " + std::to_string(i)));
      record.set(std::string("count"), ScriptValue::int32(i));
      record.set(std::string("on"), ScriptValue::boolean(true));
      return ScriptValue(std::move(record));
    }
  }
}

// Fills the store directly, without a script. For i = 25 it sets "variable 25" in "dictionary 5"
// to false (25 % 7 is 4, and 25 is odd). As 7 and 10 share no factor, every dictionary gets all
// seven kinds.
void fillStore(BrindleAppDelegate& delegate) {
  for (int i = 0; i < kVariables; ++i) {
    delegate.variableStore()
        .variableDictionary("dictionary " + std::to_string(i % kDictionaries))
        .set(std::string("variable " + std::to_string(i)), mixedValue(i));
  }
}

void BM_SaveStoreOf10000Variables(benchmark::State& state) {
  StoreHost host("");
  fillStore(host.delegate());
  for (auto _ : state) {
    host.delegate().variableStore().saveToDefaults();
  }
  if (!host.log().lines.empty()) {
    state.SkipWithError(host.log().lines.front().c_str());
  }
}
BENCHMARK(BM_SaveStoreOf10000Variables)->Unit(benchmark::kMillisecond);

void BM_LoadStoreOf10000Variables(benchmark::State& state) {
  StoreHost host("");
  fillStore(host.delegate());
  host.delegate().variableStore().saveToDefaults();
  // A copy, so the loads below can't change what they are compared with.
  const Record saved = host.delegate().variableStore().scriptVarDic();
  for (auto _ : state) {
    // Timed together with the load: without a fresh object, later passes would load from defaults
    // already in memory.
    host.readDefaults();
    host.delegate().variableStore().loadScriptVarDic();
  }
  // Checked once after the loop, so it compares the last load only.
  if (!(host.delegate().variableStore().scriptVarDic() == saved)) {
    state.SkipWithError("the loaded store differs from the saved one");
  }
  if (!host.log().lines.empty()) {
    state.SkipWithError(host.log().lines.front().c_str());
  }
}
BENCHMARK(BM_LoadStoreOf10000Variables)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
