// Watching a tree of 10,000 folders with inotify: the time to set the watch
// up beside the floor of only walking the same tree, and the host's heap
// bytes the watch holds (the kernel's own memory per watch is not counted).
#include <dirent.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/posix/InotifyFolderEvents.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

/// 100 folders of 100 folders each under one root: 10,101 folders.
struct FolderTree {
  FolderTree() : root(dir.path() + "/tree") {
    mkdir(root.c_str(), 0700);
    for (int i = 0; i < 100; ++i) {
      const std::string outer = root + "/d" + std::to_string(i);
      mkdir(outer.c_str(), 0700);
      for (int j = 0; j < 100; ++j) {
        mkdir((outer + "/e" + std::to_string(j)).c_str(), 0700);
      }
    }
  }
  test::TempDir dir;
  std::string root;
};

FolderTree& tree() {
  static FolderTree shared;
  return shared;
}

/// The floor: every folder of the tree visited, its entries read, as the
/// watch must, without watching.
size_t walk(const std::string& top) {
  size_t folders = 0;
  std::vector<std::string> pending{top + "/"};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    ++folders;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
      continue;
    }
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        pending.push_back(path + entry->d_name + "/");
      }
    }
    closedir(dir);
  }
  return folders;
}

void BM_FolderTreeWalkFloor(benchmark::State& state) {
  const std::string& root = tree().root;
  for (auto _ : state) {
    benchmark::DoNotOptimize(walk(root));
  }
  state.counters["folders"] = static_cast<double>(walk(root));
}
BENCHMARK(BM_FolderTreeWalkFloor)->Unit(benchmark::kMillisecond);

void BM_WatchFolderTree(benchmark::State& state) {
  const std::string& root = tree().root;
  sim::SimRunLoop runLoop;
  sim::SimSystemLog log;
  InotifyFolderEvents events(runLoop, log);
  double heapBytes = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    auto stream = events.watchFolders({root}, [](std::vector<std::string>) {});
    heapBytes = static_cast<double>(mallinfo2().uordblks - before);
    state.PauseTiming();
    stream.reset();
    state.ResumeTiming();
  }
  state.counters["heapBytes"] = heapBytes;
  state.counters["heapBytesPerFolder"] = heapBytes / static_cast<double>(walk(root));
  state.counters["logLines"] = static_cast<double>(log.lines.size());
}
BENCHMARK(BM_WatchFolderTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
