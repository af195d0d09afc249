// The key names: building the layout table from a layout in memory, and
// one lookup, beside the floor of one find in a hash table of the same
// kind.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "Library/KeyNames.h"
#include "Platform/sim/SimKeyboardLayout.h"

namespace quillet {
namespace {

void BM_KeyNamesBuildLayoutTable(benchmark::State& state) {
  const sim::SimKeyboardLayout layout;
  for (auto _ : state) {
    KeyCodeTable table = buildNSStringToKeyCodeDic([&layout](int code) { return layout.characterOfVirtualKey(code); });
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_KeyNamesBuildLayoutTable);

// A fixed name ("F5", lower-cased first), a layout character ("a") and a
// text that names no key, in turn.
void BM_NSStringToKeyCode(benchmark::State& state) {
  const sim::SimKeyboardLayout layout;
  const KeyNames keys([&layout](int code) { return layout.characterOfVirtualKey(code); });
  const std::string_view texts[] = {"F5", "a", "nokey"};
  keys.NSStringToKeyCode("a");  // the table is built before the loop
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keys.NSStringToKeyCode(texts[i++ % 3]));
  }
}
BENCHMARK(BM_NSStringToKeyCode);

// The floor: one find of the same texts in the fixed table, as they are.
void BM_KeyNamesLookupFloor(benchmark::State& state) {
  const KeyCodeTable& names = keyNameToKeyCodeDic();
  const std::string_view texts[] = {"f5", "a", "nokey"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(names.find(texts[i++ % 3]));
  }
}
BENCHMARK(BM_KeyNamesLookupFloor);

}  // namespace
}  // namespace quillet
