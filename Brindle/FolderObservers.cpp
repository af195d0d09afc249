/*
 * Turns a script's list of folder paths into a platform watch and passes each batch of changes
 * through the event gate to a script handler. A batch can still be queued when its watch is
 * replaced, so the watch number is compared when the work runs, not when it is submitted.
 */
#include "Brindle/FolderObservers.h"

#include <string>
#include <utility>
#include <vector>

#include "Brindle/HandlerCaller.h"
#include "Platform/FolderEvents.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

constexpr std::string_view kFolderEventHandler = "dofsevent";

}  // namespace

FolderObservers::FolderObservers(FolderEvents& events, SystemLog& log, HandlerCaller& handlers)
    : events_(events), log_(log), handlers_(handlers) {}

FolderObservers::~FolderObservers() = default;

void FolderObservers::setupFSEvent(const ScriptValue& value) {
  const List* list = value.listIf();
  if (!list) {
    log_.write("fseventfolderlist : parameter error");
    return;
  }
  // The old watch ends before the items are read, so a list without a single text item also stops
  // watching.
  stream_.reset();
  const uint64_t generation = ++generation_;
  std::vector<std::string> folders;
  for (const ScriptValue& item : *list) {
    if (const std::string* path = item.textIf()) {
      folders.push_back(*path);
    } else {
      log_.write("fseventfolderlist : a folder that is not text is not watched");
    }
  }
  if (folders.empty()) {
    return;
  }
  stream_ = events_.watchFolders(folders, [this, generation](std::vector<std::string> changed) {
    handlers_.submitEvent([this, generation, changed = std::move(changed)]() {
      // If watch 1 queues a batch and a new list then raises generation_ to 2, 1 differs from 2
      // and the batch is dropped.
      if (generation != generation_) {
        return;
      }
      List paths(changed.begin(), changed.end());
      handlers_.doAppleScriptWithFunction(kFolderEventHandler, List{ScriptValue(std::move(paths))});
    });
  });
}

}  // namespace quillet
