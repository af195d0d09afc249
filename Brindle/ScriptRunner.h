// The main script and calling its handlers: the event filter, loading and
// reloading "main.scpt", error reporting, the script-file runner and the
// RunH command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Brindle/CommandChannel.h"
#include "Library/ScriptValue.h"
#include "Platform/FileAttributes.h"
#include "Platform/FileChanges.h"
#include "ScriptEngine/Descriptor.h"
#include "ScriptEngine/ScriptEngine.h"

namespace quillet {

class Bundle;
class HandlerCaller;
class HostTrace;
class SystemLog;
struct HostSettings;

/// The Info.plist key that sets the wall time a handler call may take, in
/// seconds (a number above 0).
inline constexpr std::string_view kHandlerTimeLimitKey = "QuilletHandlerTimeLimit";

/// The handler time limit the bundle's Info.plist asks for: none when the key
/// is absent, or when its value is not a number of seconds above 0 (one log
/// line says so).
std::optional<double> handlerTimeLimitFromInfo(const Record& info, SystemLog& log);

class ScriptRunner {
 public:
  /// What a handler call came to: whether a script was there to run it,
  /// and its result, none after a failed call.
  struct HandlerCall {
    bool ran = false;
    std::optional<ae::Descriptor> result;
  };

  ScriptRunner(ScriptEngine& engine, SystemLog& log, Bundle& bundle, const HostSettings& settings,
               HandlerCaller& handlers, HostTrace& trace);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  /// The handler name with every character outside [a-zA-Z_0-9] made "_".
  static std::string rewriteHandlerName(std::string_view name);

  /// The state of a wake: "main.scpt" of the bundle, every event wanted,
  /// none switched off or counted.
  void wake();

  /// The event filter; counts dispatches while "*" is wanted.
  bool isDoEvent(std::string_view eventName);
  /// Runs the handler of that (rewritten) name in the main script with the
  /// full argument list, loading the script when none is loaded. A missing
  /// event handler ("do" + the name of an event counted under "*") switches
  /// that event off silently; other errors, a missing handler of any other
  /// name included, are logged when isLogAppleScriptError is set.
  /// The layered records, when given, follow the arguments.
  HandlerCall runHandler(const std::string& handlerName, List arguments,
                         const std::vector<LayeredRecord>& trailing = {});
  /// Drops the loaded main script when "main.scpt" changed on disk. A watch
  /// on the scripts folder says whether anything happened to the file, so
  /// its attributes are read only then (at every call where no watch can be
  /// made).
  void release_mainScript_if_changed();
  /// Makes the watches on "main.scpt" from now on; tests give one that
  /// reports what they say, or none to make the host read the file's
  /// attributes at every call.
  using FileWatchFactory = std::function<std::unique_ptr<FileChangeWatch>(const std::string& path)>;
  void setFileWatchFactory(FileWatchFactory factory);
  /// Whether "main.scpt" differs on disk from the file seen at the last check.
  bool mainScriptChangedOnDisk() const;
  /// Writes the loaded main script back to "main.scpt", when one is loaded.
  void saveMainScript();
  /// Runs one handler in a fresh instance of a script file and stores the
  /// script back; the result is not interpreted and errors are not logged.
  std::optional<ae::Descriptor> doAppleScriptWithScriptFile(const std::string& path, std::string_view functionName,
                                                            const std::optional<List>& argv);
  /// Runs "doinit" of "init.scpt" unless a service, file or URL was served.
  void runInitScript();
  /// Vrax/VRAX RunH: runs "doHandler" + the record's "handler" value.
  void handleAppleEvent_runHandler(CommandInput& input, ae::AppleEvent& reply);

  /// "main.scpt" of the bundle, from the wake on.
  const std::string& mainScriptPath() const { return mainScriptPath_; }
  void setMainScriptPath(std::string path);
  /// Shared so that a call in progress keeps its instance alive when a
  /// nested call drops it (the file changed meanwhile).
  const std::shared_ptr<ScriptInstance>& mainScript() const { return mainScript_; }

  /// The events wanted ("eventlist"), by lower-case name; "*" for all.
  const Record& eventDic() const { return eventDic_; }
  void setEventDic(Record events) { eventDic_ = std::move(events); }
  /// "eventlist": exactly the named events are wanted from now on, by their
  /// lower-case text forms.
  void setEventList(const List& names);
  /// The events switched off because the script has no handler for them.
  const Record& disableEventDic() const { return disableEventDic_; }
  /// Dispatches in progress under "*", by event name.
  const Record& currentEventNameDic() const { return currentEventNameDic_; }

  /// The last handler's "result" value.
  const std::optional<ScriptValue>& handlerResult() const { return handlerResult_; }
  void setHandlerResult(std::optional<ScriptValue> result) { handlerResult_ = std::move(result); }
  /// Services, files and URLs served in this run.
  uint8_t runServiceCount() const { return runServiceCount_; }
  void setRunServiceCount(uint8_t count) { runServiceCount_ = count; }

 private:
  /// Whether "main.scpt" may differ from the file seen at the last check.
  bool mainScriptMayHaveChanged();
  void logScriptError(const ScriptErrorInfo& error, const std::string& handlerName);

  ScriptEngine& engine_;
  SystemLog& log_;
  Bundle& bundle_;
  const HostSettings& settings_;
  HandlerCaller& handlers_;
  HostTrace& trace_;
  std::string mainScriptPath_;
  std::shared_ptr<ScriptInstance> mainScript_;
  /// Attributes of "main.scpt" seen at the last check.
  std::optional<FileStamp> mainScriptDate_;
  FileWatchFactory watchFactory_ = watchFileChanges;
  std::unique_ptr<FileChangeWatch> mainScriptWatch_;
  /// A watch on the current path was asked for (and made, or not possible).
  bool mainScriptWatchTried_ = false;
  Record eventDic_;
  Record disableEventDic_;
  Record currentEventNameDic_;
  std::optional<ScriptValue> handlerResult_;
  uint8_t runServiceCount_ = 0;
};

}  // namespace quillet
