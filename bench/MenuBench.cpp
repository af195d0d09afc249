// Benchmarks of the status-bar menus: building a large MenuText menu, taking
// it again from the menu cache (beside the floor of turning the list into
// its lines, and floors that read the lines once and hash them once), and a
// click on the status item through a Lua handler back to a changed title.
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/HostSettings.h"
#include "Brindle/MenuBuilder.h"
#include "Brindle/MenuCache.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

constexpr size_t kMenuLines = 1000;

// A menu as a utility with a long list would describe it: titled items with
// tags, a few checked, a submenu of five after every twentieth item, and a
// separator after every fiftieth. Exactly `count` lines.
List largeMenuText(size_t count = kMenuLines) {
  List lines;
  lines.reserve(count);
  int item = 0;
  while (lines.size() < count) {
    ++item;
    lines.emplace_back("Document number " + std::to_string(item) + ".txt");
    lines.emplace_back("---tag " + std::to_string(item));
    if (item % 7 == 0) {
      lines.emplace_back("---state on");
    }
    if (item % 20 == 0) {
      lines.emplace_back("---submenu");
      for (int sub = 1; sub <= 5; ++sub) {
        lines.emplace_back("Open with tool " + std::to_string(sub));
        lines.emplace_back("---tag " + std::to_string(item * 10 + sub));
      }
      lines.emplace_back("---end submenu");
    }
    if (item % 50 == 0) {
      lines.emplace_back("---separatorItem");
    }
  }
  lines.resize(count);
  // The last line closes a submenu the cut may have left open (at the root
  // the builder ignores it).
  lines.back() = ScriptValue("---end submenu");
  return lines;
}

class MenuHost : public test::LuaHost {
 public:
  MenuHost() : LuaHost("MenuBench") {
    // The login item looks at the autostart folder; keep it out of the
    // user's own.
    setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
    delegate.setResultObserver([](const std::optional<ae::Descriptor>& result) { benchmark::DoNotOptimize(result); });
  }
};

void countItems(const Menu& menu, size_t& count) {
  for (const auto& item : menu.items) {
    ++count;
    if (item->submenu) {
      countItems(*item->submenu, count);
    }
  }
}

void menuBuildCold(benchmark::State& state, bool hostItems) {
  MenuHost host;
  const List lines = largeMenuText();
  if (hostItems) {
    host.delegate.settings().isAddLaunchAutomaticallyOnLoginMenuItem = 1;
    host.delegate.settings().isAddVersionMenuItem = 1;
    host.delegate.settings().isAddQuitMenuItem = 1;
  }
  size_t items = 0;
  for (auto _ : state) {
    std::shared_ptr<Menu> menu = host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu");
    benchmark::DoNotOptimize(menu.get());
    // Empty the cache so the next round builds again; freeing the menu is
    // not part of building it.
    state.PauseTiming();
    if (items == 0) {
      countItems(*menu, items);
    }
    host.delegate.menus().cache().clear();
    menu.reset();
    state.ResumeTiming();
  }
  state.counters["menu_items"] = static_cast<double>(items);
  state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_MenuBuild1000LinesCold(benchmark::State& state) { menuBuildCold(state, false); }
BENCHMARK(BM_MenuBuild1000LinesCold)->Unit(benchmark::kMicrosecond);

void BM_MenuBuild1000LinesColdWithHostItems(benchmark::State& state) { menuBuildCold(state, true); }
BENCHMARK(BM_MenuBuild1000LinesColdWithHostItems)->Unit(benchmark::kMicrosecond);

// The same list again, as a script that returns its unchanged menu with
// every result does: its lines are found at the front.
void BM_MenuBuild1000LinesFromCache(benchmark::State& state) {
  MenuHost host;
  const List lines = largeMenuText();
  const std::shared_ptr<Menu> first = host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu");
  for (auto _ : state) {
    std::shared_ptr<Menu> menu = host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu");
    benchmark::DoNotOptimize(menu.get());
  }
  if (host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu") != first) {
    state.SkipWithError("the menu was built again instead of taken from the cache");
  }
}
BENCHMARK(BM_MenuBuild1000LinesFromCache)->Unit(benchmark::kMicrosecond);

// The cache holds four menus; the list sought is the oldest of them.
void BM_MenuBuild1000LinesFromCacheBackEntry(benchmark::State& state) {
  MenuHost host;
  List lines = largeMenuText();
  std::vector<List> others(3, lines);
  for (size_t i = 0; i < others.size(); ++i) {
    others[i].back() = ScriptValue("Other " + std::to_string(i));
  }
  for (auto _ : state) {
    state.PauseTiming();
    host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu");
    for (const List& other : others) {
      host.delegate.menus().menuFromMenuRawTextArray(other, "Menu");
    }
    state.ResumeTiming();
    std::shared_ptr<Menu> menu = host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu");
    benchmark::DoNotOptimize(menu.get());
  }
}
BENCHMARK(BM_MenuBuild1000LinesFromCacheBackEntry)->Unit(benchmark::kMicrosecond);

/// Time per line of the list, for the benchmarks that take a line count.
void countLines(benchmark::State& state, size_t lines) {
  state.counters["time_per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(lines),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A cache hit at the front for lists of 10 to 10000 lines, each time a
// list of its own with the same lines, as a converted result is: the list
// turned into its lines (their hash taken on the way), the entry of that
// hash found and its lines compared.
void BM_MenuCacheHit(benchmark::State& state) {
  MenuHost host;
  const List lines = largeMenuText(static_cast<size_t>(state.range(0)));
  const std::shared_ptr<Menu> first = host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu");
  const List again = lines;  // NOLINT(performance-unnecessary-copy-initialization): a list of its own
  for (auto _ : state) {
    std::shared_ptr<Menu> menu = host.delegate.menus().menuFromMenuRawTextArray(MenuLines(again), "Menu");
    benchmark::DoNotOptimize(menu.get());
  }
  if (host.delegate.menus().menuFromMenuRawTextArray(again, "Menu") != first) {
    state.SkipWithError("the menu was built again instead of taken from the cache");
  }
  countLines(state, lines.size());
}
BENCHMARK(BM_MenuCacheHit)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The hit once the lines are converted: the look-up by hash and the
// comparison of the lines alone.
void BM_MenuCacheHitOfConvertedLines(benchmark::State& state) {
  MenuHost host;
  const List lines = largeMenuText(static_cast<size_t>(state.range(0)));
  const std::shared_ptr<Menu> first = host.delegate.menus().menuFromMenuRawTextArray(lines, "Menu");
  const List again = lines;  // NOLINT(performance-unnecessary-copy-initialization): a list of its own
  const MenuLines converted(again);
  for (auto _ : state) {
    std::shared_ptr<Menu> menu = host.delegate.menus().menuFromMenuRawTextArray(converted, "Menu");
    benchmark::DoNotOptimize(menu.get());
  }
  if (host.delegate.menus().menuFromMenuRawTextArray(converted, "Menu") != first) {
    state.SkipWithError("the menu was built again instead of taken from the cache");
  }
  countLines(state, lines.size());
}
BENCHMARK(BM_MenuCacheHitOfConvertedLines)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor of a hit: the list turned into its lines with their hash, as
// every menu key of a result is, and nothing looked up.
void BM_MenuLinesConvertedFloor(benchmark::State& state) {
  const List lines = largeMenuText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const MenuLines converted(lines);
    benchmark::DoNotOptimize(converted.hash());
  }
  countLines(state, lines.size());
}
BENCHMARK(BM_MenuLinesConvertedFloor)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor of a hit: every line's text hashed once, nothing compared.
void BM_MenuLinesHashedOnceFloor(benchmark::State& state) {
  const List lines = largeMenuText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t hash = 0;
    for (const ScriptValue& line : lines) {
      hash = hash * 31 + std::hash<std::string_view>{}(*line.textIf());
    }
    benchmark::DoNotOptimize(hash);
  }
  countLines(state, lines.size());
}
BENCHMARK(BM_MenuLinesHashedOnceFloor)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The lower floor: every line visited once, its length and last byte read.
void BM_MenuLinesReadOnceFloor(benchmark::State& state) {
  const List lines = largeMenuText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t sum = 0;
    for (const ScriptValue& line : lines) {
      const std::string& text = *line.textIf();
      sum += text.size() + static_cast<unsigned char>(text.back());
    }
    benchmark::DoNotOptimize(sum);
  }
  countLines(state, lines.size());
}
BENCHMARK(BM_MenuLinesReadOnceFloor)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A user's click on the item: the item's action, the event filter, the Lua
// handler with its trailing records, and the result interpreter setting
// the new title.
void BM_StatusItemClickToNewTitle(benchmark::State& state) {
  MenuHost host;
  host.runScript(R"(
clicks = 0
function doRun() return { menubaritemtitle = "Clicks 0" } end
function doClickMenuBarItem(activeApp, host)
  clicks = clicks + 1
  return { menubaritemtitle = "Clicks " .. clicks }
end
)");
  std::shared_ptr<sim::SimStatusItem> item = host.sim.statusBar.item();
  if (!item) {
    state.SkipWithError("doRun made no status item");
    return;
  }
  item->click();  // the first click loads nothing new, but checks the handler exists
  int64_t clicks = 1;
  for (auto _ : state) {
    item->click();
    ++clicks;
  }
  if (item->title() != "Clicks " + std::to_string(clicks)) {
    state.SkipWithError(("the title is " + item->title()).c_str());
  }
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
}
BENCHMARK(BM_StatusItemClickToNewTitle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillet
