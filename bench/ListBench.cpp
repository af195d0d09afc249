// Benchmarks of the list engine on large lists (the operations that search
// for equal values, on lists with many duplicates and on a million distinct
// items beside floors that hash every item once and that remove every
// second item by its position, and sorting file names as a file browser
// does) and of Dict/List commands sent from a Lua loop.
#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/ListEngine.h"
#include "Library/ValueEquality.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

constexpr int kItems = 100000;
// Many duplicates: every value appears about a hundred times.
constexpr int kDistinctValues = 1000;

/// Texts and numbers of both kinds, with duplicates far apart.
List listWithDuplicates() {
  List list;
  list.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
    const int v = (i * 7919) % kDistinctValues;
    switch (i % 3) {
      case 0:
        list.emplace_back("value " + std::to_string(v));
        break;
      case 1:
        list.push_back(ScriptValue::int32(v));
        break;
      default:
        list.push_back(ScriptValue::real(v));
        break;
    }
  }
  return list;
}

void BM_UniqWithManyDuplicates(benchmark::State& state) {
  const List source = listWithDuplicates();
  for (auto _ : state) {
    state.PauseTiming();
    List list = source;
    state.ResumeTiming();
    handleNSMutableArray(list, "uniq", ScriptValue(""), ScriptValue(""), ScriptValue(""));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_UniqWithManyDuplicates)->Unit(benchmark::kMillisecond);

void BM_RemoveObjectsInArrayWithManyDuplicates(benchmark::State& state) {
  const List source = listWithDuplicates();
  // Half of the values, as the script would pass them: a list with duplicates too.
  List unwanted;
  for (int i = 0; i < kItems; i += 2) {
    unwanted.push_back(source[static_cast<size_t>(i)]);
  }
  const ScriptValue a1(unwanted);
  for (auto _ : state) {
    state.PauseTiming();
    List list = source;
    state.ResumeTiming();
    handleNSMutableArray(list, "removeobjectsinarray", a1, ScriptValue(""), ScriptValue(""));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_RemoveObjectsInArrayWithManyDuplicates)->Unit(benchmark::kMillisecond);

constexpr size_t kDistinctItems = 1000000;

/// A million distinct items: texts, with every fourth an integer.
List distinctItems() {
  List list;
  list.reserve(kDistinctItems);
  for (size_t i = 0; i < kDistinctItems; ++i) {
    if (i % 4 == 3) {
      list.push_back(ScriptValue::int32(static_cast<int32_t>(i)));
    } else {
      list.emplace_back("/home/user/Documents/file " + std::to_string(i) + ".txt");
    }
  }
  return list;
}

void countItems(benchmark::State& state, size_t items) {
  state.counters["time_per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(items),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Frees the list an operation left, outside the timing: a script's list
/// lives on in the store, and freeing a million items (and giving their
/// pages back) would otherwise weigh on the operation and its floor alike.
void dropUntimed(benchmark::State& state, List& list) {
  state.PauseTiming();
  List().swap(list);
  state.ResumeTiming();
}

// The floor for the two below: every item of the list hashed once.
void BM_DistinctItemsHashedOnceFloor(benchmark::State& state) {
  const List list = distinctItems();
  for (auto _ : state) {
    size_t sum = 0;
    for (const ScriptValue& item : list) {
      sum += valueHash(item);
    }
    benchmark::DoNotOptimize(sum);
  }
  countItems(state, list.size());
}
BENCHMARK(BM_DistinctItemsHashedOnceFloor)->Unit(benchmark::kMillisecond);

// The floor of the removal itself: every second item removed by its
// position, the kept ones moved down, with no search.
void BM_DistinctItemsEverySecondRemovedFloor(benchmark::State& state) {
  const List source = distinctItems();
  for (auto _ : state) {
    state.PauseTiming();
    List list = source;
    state.ResumeTiming();
    size_t position = 0;
    std::erase_if(list, [&](const ScriptValue&) { return position++ % 2 == 1; });
    benchmark::DoNotOptimize(list.data());
    dropUntimed(state, list);
  }
  countItems(state, source.size());
}
BENCHMARK(BM_DistinctItemsEverySecondRemovedFloor)->Unit(benchmark::kMillisecond);

void BM_UniqOnDistinctItems(benchmark::State& state) {
  const List source = distinctItems();
  for (auto _ : state) {
    state.PauseTiming();
    List list = source;
    state.ResumeTiming();
    handleNSMutableArray(list, "uniq", ScriptValue(""), ScriptValue(""), ScriptValue(""));
    benchmark::DoNotOptimize(list.data());
    if (list.size() != source.size()) {
      state.SkipWithError("uniq removed a distinct item");
    }
    dropUntimed(state, list);
  }
  countItems(state, source.size());
}
BENCHMARK(BM_UniqOnDistinctItems)->Unit(benchmark::kMillisecond);

// Every second item is unwanted, named in reverse order by copies of its own.
void BM_RemoveObjectsInArrayOnDistinctItems(benchmark::State& state) {
  const List source = distinctItems();
  List unwanted;
  for (size_t i = source.size(); i >= 2; i -= 2) {
    unwanted.push_back(source[i - 1]);
  }
  const ScriptValue a1(unwanted);
  for (auto _ : state) {
    state.PauseTiming();
    List list = source;
    state.ResumeTiming();
    handleNSMutableArray(list, "removeobjectsinarray", a1, ScriptValue(""), ScriptValue(""));
    benchmark::DoNotOptimize(list.data());
    if (list.size() != source.size() / 2) {
      state.SkipWithError("removeobjectsinarray kept an unwanted item");
    }
    dropUntimed(state, list);
  }
  countItems(state, source.size());
}
BENCHMARK(BM_RemoveObjectsInArrayOnDistinctItems)->Unit(benchmark::kMillisecond);

void BM_SortFileNamesLocalizedStandard(benchmark::State& state) {
  List source;
  source.reserve(kItems);
  const char* stems[] = {"Report", "photo", "IMG_", "notes draft", "Invoice-2024-", "track"};
  const char* extensions[] = {".txt", ".jpg", ".pdf", ".mp3"};
  for (int i = 0; i < kItems; ++i) {
    const int64_t n = (int64_t{i} * 104729) % 50000;
    source.emplace_back(std::string(stems[i % 6]) + std::to_string(n) + extensions[(i / 6) % 4]);
  }
  const ScriptValue order("localizedStandardCompare");
  for (auto _ : state) {
    state.PauseTiming();
    List list = source;
    state.ResumeTiming();
    handleNSMutableArray(list, "sort", order, ScriptValue(""), ScriptValue(""));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_SortFileNamesLocalizedStandard)->Unit(benchmark::kMillisecond);

void BM_DictListPushFromLua(benchmark::State& state) {
  test::LuaHost host("ListBench");
  host.writeMainScript(R"(
function doPush(n)
  quillet.send("Dict", "List", {"bench", "list", "removeallobjects"})
  for i = 1, n do
    quillet.send("Dict", "List", {"bench", "list", "push", i})
  end
  return {}
end
)");
  host.delegate.setResultObserver(
      [](const std::optional<ae::Descriptor>& result) { benchmark::DoNotOptimize(result); });
  const List argument{ScriptValue::int32(kItems)};
  host.delegate.doAppleScriptWithFunction("doPush", List{ScriptValue::int32(1)});  // load and compile first
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doPush", argument);
  }
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
  state.counters["time_per_command"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kItems),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DictListPushFromLua)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
