// The quillet program: runs the utility in the bundle named on the command
// line (or the bundle the program itself sits in) until the utility quits or
// the process is told to terminate.
//
//   quillet BUNDLE [DOCUMENT-OR-URL ...]
#include <malloc.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/ScriptRunner.h"
#include "Library/AtomicFile.h"
#include "Platform/Backend.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its caches until the process ends (the desktop backend
// draws titles with Pango): not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

/// Exit status of a call that cannot start: no bundle, or one that is unusable.
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

/// The bundle that holds this program when it sits at Name.app/Contents/MacOS/.
std::optional<std::string> enclosingBundle() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  const fs::path macOS = program.parent_path();
  const fs::path contents = macOS.parent_path();
  const fs::path bundle = contents.parent_path();
  if (macOS.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app") {
    return std::nullopt;
  }
  return bundle.string();
}

/// Large blocks are mappings of their own, handed back to the system when
/// they are freed. Each command's output is gathered on a thread of its own,
/// which glibc gives an arena of its own; left to itself, glibc raises the
/// size from which it maps a block each time such a block is freed (up to
/// 32 MB), so that after the first report the buffers of later programs
/// grow inside their threads' arenas, and what those arenas keep after the
/// buffers have gone stays resident. Held at glibc's own starting size, a
/// block that large costs a mapping and its page faults, small next to
/// filling it; small blocks are not affected.
///
/// And the threads share two arenas rather than each taking one of its own:
/// an arena keeps up to its trim threshold (128 KiB) of freed memory
/// resident, which fifty command threads waiting for their reports would
/// multiply, while they allocate too little for sharing to slow anything.
void keepLargeBuffersOutOfArenas() {
#if defined(__GLIBC__)
  constexpr int kMappedFrom = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  constexpr int kArenas = 2;
  mallopt(M_ARENA_MAX, kArenas);
#endif
}

/// The documents and URLs after the bundle: a text that begins with a URL
/// scheme stays as it is, anything else is a path, made absolute here (the
/// running copy that may open it has another working folder).
std::vector<std::string> openedItems(int argc, char** argv) {
  std::vector<std::string> items;
  for (int i = 2; i < argc; ++i) {
    const std::string item = argv[i];
    const size_t colon = item.find(':');
    const bool url = colon != std::string::npos && colon >= 2 && std::isalpha(static_cast<unsigned char>(item[0])) &&
                     item.find('/') > colon;
    if (url || item.empty()) {
      items.push_back(item);
      continue;
    }
    std::error_code absoluteError;
    const std::filesystem::path absolute = std::filesystem::absolute(item, absoluteError);
    items.push_back(absoluteError ? item : absolute.lexically_normal().string());
  }
  return items;
}

int runHost(int argc, char** argv) {
  using namespace quillet;
  const std::optional<std::string> bundlePath = argc >= 2 ? std::optional<std::string>(argv[1]) : enclosingBundle();
  if (!bundlePath) {
    std::fprintf(stderr, "usage: quillet BUNDLE [DOCUMENT-OR-URL ...]\n");
    return kUsageStatus;
  }
  std::string error;
  std::unique_ptr<Backend> backend = makeBackend(*bundlePath, error);
  if (!backend) {
    std::fprintf(stderr, "quillet: %s\n", error.c_str());
    return kUsageStatus;
  }
  const std::vector<std::string> items = openedItems(argc, argv);
  if (backend->handedToRunningInstance()) {
    backend->handOver(items);
    return 0;  // the copy already running opens them, or was reopened
  }
  // Two copies would each write the script and the saved variables back
  // when they quit, the last one over the other's.
  if (std::optional<std::string> elsewhere = backend->runningElsewhere()) {
    std::fprintf(stderr, "quillet: %s\n", elsewhere->c_str());
    return kFailureStatus;
  }
  Platform platform = backend->view();

  ae::EventManager events;
  LuaEngine engine(events, bundleName(platform.bundle.bundlePath()));
  engine.setLog([&log = platform.log](std::string_view line) { log.write(line); });
  if (std::optional<double> limit = handlerTimeLimitFromInfo(platform.bundle.infoDictionary(), platform.log)) {
    engine.setHandlerTimeLimit(*limit);
  }
  BrindleAppDelegate delegate(platform, engine, events);
  delegate.awakeFromNib();
  // Without its script a utility shows nothing at all; a script saved under
  // another name (main.lua) is the usual cause.
  const std::string& script = delegate.scriptRunner().mainScriptPath();
  // What a write-back stopped by SIGKILL left beside the script.
  removeStaleTemporaries(script);
  std::error_code scriptError;
  if (!std::filesystem::exists(script, scriptError)) {
    platform.log.write("No script to run: " + script + " does not exist (the script must have that name)");
  }
  // What this start was given opens once the script has launched, as a
  // later start's items do.
  if (!items.empty()) {
    platform.runLoop.post([&delegate, items] { delegate.applicationOpenItems(items); });
  }
  return backend->run(delegate);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that it holds for every arena.
  keepLargeBuffersOutOfArenas();
  try {
    return runHost(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "quillet: stopped by an internal error: %s\n", failure.what());
    return kFailureStatus;
  }
}
