// Calling the script: the event filter, the standard trailing arguments,
// loading and reloading "main.scpt", error reporting, the script-file runner
// and the RunH command.
#include <unicode/utf8.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/RegexCache.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

namespace {

// Calls handlers in the script on behalf of events and commands. An event passes isDoEvent first;
// doAppleScriptWithFunction then adds the standard arguments, reloads the main script if its file
// has changed, runs the handler and gives the outcome to handleAppleScriptResult. When all events
// are wanted, isDoEvent also counts them in currentEventNameDic, and the error path uses those
// entries to recognise an event the script has no handler for and disable it.
// doAppleScriptWithScriptFile is a separate path that loads its own instance and saves it back
// after the run.
bool isHandlerNameCharacter(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

}  // namespace

std::string BrindleAppDelegate::rewriteHandlerName(std::string_view name) {
  // One "_" for each character (code point) outside [a-zA-Z_0-9]; a byte
  // that is not valid UTF-8 counts as one character.
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // Moves i past one whole character and gives a negative c for invalid bytes, which then
    // becomes "_". For example, "a-é" has four bytes but yields the three characters "a__".
    U8_NEXT(bytes, i, length, c);
    out += isHandlerNameCharacter(c) ? static_cast<char>(c) : '_';
  }
  return out;
}

// Not a pure test: when all events are wanted, each accepted call raises the event's count. A
// disabled event is refused even if it is listed by name.
bool BrindleAppDelegate::isDoEvent(std::string_view eventName) {
  const bool wantsAll = eventDic.contains(kAllEventTypeName);
  if (!wantsAll && !eventDic.contains(eventName)) {
    return false;
  }
  if (disableEventDic.contains(eventName)) {
    return false;
  }
  if (!wantsAll) {
    return true;
  }
  int64_t count = 0;
  if (const ScriptValue* existing = currentEventNameDic.find(eventName)) {
    if (const Number* n = existing->numberIf()) {
      count = n->toInt64();
    }
  }
  currentEventNameDic.set(std::string(eventName), ScriptValue::int64(count + 1));
  return true;
}

// True means that the event passed the filter and the call was attempted, not that the handler
// succeeded.
bool BrindleAppDelegate::doAppleScriptWithEvent(std::string_view eventName, const List& argv) {
  (void)argv;  // both callers pass an empty list: events give no arguments
  if (!isDoEvent(eventName)) {
    return false;
  }
  doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + std::string(eventName), List{});
  return true;
}

void BrindleAppDelegate::doAppleScriptWithArray(const List& nameAndArguments) {
  if (nameAndArguments.size() != 2 || !nameAndArguments[0].isText()) {
    platform.log.write("doAppleScriptWithArray : parameter error");
    return;
  }
  // A second item that is not a list is treated as no arguments.
  const List* given = nameAndArguments[1].listIf();
  doAppleScriptWithFunction(*nameAndArguments[0].textIf(), given ? *given : List{});
}

// Appends the active application's record and then the host record, so two given arguments become
// four. The host record must stay last, because argumentDescriptor caches the last argument.
List BrindleAppDelegate::makeArgv(const List& given) {
  List argv = given;
  argv.reserve(given.size() + 2);
  std::optional<RunningApplication> active = activeApplication();
  argv.emplace_back(runAppDicWithNSRunningApplication(active ? &*active : nullptr));
  setValueTocurrentAppInfoDic();
  argv.emplace_back(currentAppInfoDic);
  return argv;
}

void BrindleAppDelegate::release_mainScript_if_changed() {
  std::optional<FileStamp> stamp = fileStampAtPath(mainScriptPath);
  // If the file can't be examined, the loaded script and its old stamp are kept, so a briefly
  // missing file does not unload it.
  if (!stamp) {
    return;
  }
  // With no stamp yet, the file counts as changed.
  const bool changed = !mainScriptDate || *mainScriptDate != *stamp;
  mainScriptDate = stamp;
  if (changed) {
    mainScript.reset();
  }
}

void BrindleAppDelegate::doAppleScriptWithFunction(std::string_view name, const List& argv) {
  List arguments = makeArgv(argv);
  const std::string handlerName = rewriteHandlerName(name);
  if (platform.trace.wantsHandlerCalls()) {
    platform.trace.handlerCall(handlerName, argv);
  }

  release_mainScript_if_changed();
  if (!mainScript) {
    mainScript = scriptEngine.load(mainScriptPath);
  }
  // Without a loadable script the call ends here, and handleAppleScriptResult is not told.
  if (!mainScript) {
    return;
  }
  // A nested call may drop or replace mainScript while this one runs.
  std::shared_ptr<ScriptInstance> instance = mainScript;

  // If an argument can't be converted this is empty, and the handler is still called, without
  // parameters. ASCII lower-casing is enough for the name, as rewriteHandlerName leaves only ASCII
  // characters.
  std::optional<ae::Descriptor> parameters = argumentDescriptor(arguments);
  HandlerOutcome outcome =
      scriptEngine.runHandler(*instance, makeSubroutineEvent(asciiLowercase(handlerName), std::move(parameters)));

  if (!outcome.error) {
    handleAppleScriptResult(outcome.result);
    return;
  }

  std::optional<ScriptErrorInfo> error = std::move(outcome.error);
  for (const auto& [key, count] : currentEventNameDic) {
    const std::string& eventName = std::get<std::string>(key);
    // Finds the event by looking for its name, in any case, anywhere within the handler name.
    if (!regex::find("(?i)" + eventName, handlerName)) {
      continue;
    }
    // A copy is needed because eventName refers to a key inside the dictionary, which the erase
    // below destroys.
    const std::string found = eventName;
    // Only a missing handler disables the event. Clearing the error keeps it out of the log, while
    // other errors stay and are reported.
    if (error->number && error->message && *error->number == ae::errAEEventNotHandled &&
        error->message->find(noHandlerMessage) != std::string::npos) {
      disableEventDic.set(found, found);
      error.reset();
    }
    // A count of 3 is stored back as 2; a count of 1 falls to 0 and the entry is removed.
    int64_t remaining = (count.numberIf() ? count.numberIf()->toInt64() : 0) - 1;
    if (remaining < 1) {
      currentEventNameDic.erase(found);
    } else {
      currentEventNameDic.set(found, ScriptValue::int64(remaining));
    }
    // Needed after the dictionary was changed, since going on with the loop could use an invalid
    // iterator.
    break;
  }

  if (error && isLogAppleScriptError != 0) {
    logScriptError(*error, handlerName);
  }
  handleAppleScriptResult(std::nullopt);
}

std::optional<ae::Descriptor> BrindleAppDelegate::argumentDescriptor(const List& arguments) {
  // The host record ends every argument list and rarely changes between
  // calls, so its engine form is kept and reused while it stays equal.
  std::vector<ae::Descriptor> items;
  items.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    const ScriptValue& argument = arguments[i];
    // Only the last argument, and only if it is a record, may use the cache.
    const Record* host = i + 1 == arguments.size() ? argument.recordIf() : nullptr;
    if (host && hostArgumentCache_ && hostArgumentCache_->first == *host) {
      items.push_back(hostArgumentCache_->second);
      continue;
    }
    std::optional<ae::Descriptor> converted = descriptorFromScriptValue(argument);
    // One argument that can't be converted gives up the whole list.
    if (!converted) {
      return std::nullopt;
    }
    if (host) {
      hostArgumentCache_.emplace(*host, *converted);
    }
    items.push_back(std::move(*converted));
  }
  return ae::Descriptor::list(std::move(items));
}

void BrindleAppDelegate::logScriptError(const ScriptErrorInfo& error, const std::string& handlerName) {
  std::string line = "AppleScript Error No.";
  line += error.number ? std::to_string(*error.number) : std::string("(null)");
  line +=
      " : AppName '" + textOrNull(error.appName) + "' : Hanlder '" + handlerName + "' : " + textOrNull(error.message);
  platform.log.write(line);
}

std::optional<ae::Descriptor> BrindleAppDelegate::doAppleScriptWithScriptFile(const std::string& path,
                                                                              std::string_view functionName,
                                                                              const std::optional<List>& argv) {
  std::unique_ptr<ScriptInstance> instance = scriptEngine.load(path);
  if (!instance) {
    return std::nullopt;
  }
  std::optional<ae::Descriptor> parameters;
  // No argv means an event without parameters, while an empty list is sent as an empty list.
  if (argv) {
    std::vector<ae::Descriptor> items;
    items.reserve(argv->size());
    for (const ScriptValue& item : *argv) {
      appendForScriptFileRunner(items, item);
    }
    parameters = ae::Descriptor::list(std::move(items));
  }
  HandlerOutcome outcome =
      scriptEngine.runHandler(*instance, makeSubroutineEvent(lowercaseString(functionName), std::move(parameters)));
  // Comes before the error check, so the instance is written back to its file even after a failed
  // run.
  saveToFile(scriptEngine, *instance, path);
  if (outcome.error) {
    return std::nullopt;
  }
  return outcome.result;
}

void BrindleAppDelegate::runInitScript() {
  // The init script is not run while runServiceCount is other than zero.
  if (runServiceCount != 0) {
    return;
  }
  doAppleScriptWithScriptFile(platform.bundle.bundlePath() + "/Contents/Resources/Scripts/init.scpt", "doinit",
                              std::nullopt);
}

void BrindleAppDelegate::handleAppleEvent_runHandler(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)reply;  // RunH never replies
  const ae::Descriptor* parameter = event.directParameter();
  if (!parameter) {
    return;
  }
  std::optional<Record> record = recordFromDescriptor(*parameter);
  if (!record) {
    return;
  }
  const ScriptValue* handler = nullptr;
  for (const auto& [key, value] : *record) {
    const auto* text = std::get_if<std::string>(&key);
    // The key matches in any case, and the first match is used.
    if (text && lowercaseString(*text) == "handler") {
      handler = &value;
      break;
    }
  }
  if (!handler) {
    return;
  }
  // For "Save" the name is "doHandlerSave", lower-cased before the call. The handler gets the
  // whole record as its first argument.
  doAppleScriptWithFunction("doHandler" + textForm(*handler), List{ScriptValue(*record)});
}

}  // namespace quillet
