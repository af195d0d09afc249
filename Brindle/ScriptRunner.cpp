/*
 * Loads the main script, runs its handlers and decides which events reach it. A call through
 * runHandler first compares the file with what was last seen, drops a stale instance, loads a new
 * one if needed, then turns the engine's outcome into a result or a reported error. isDoEvent and
 * runHandler work together through shared dictionaries: the filter counts an event it lets through
 * under "*", and runHandler uses that count to recognise a missing event handler and switch the
 * event off. wake sets up the filter and the script path, so it belongs before the first dispatch.
 * Script files run by path get an instance of their own and leave the main one alone.
 */
#include "Brindle/ScriptRunner.h"

#include <cmath>

#include <unicode/utf8.h>

#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Platform/Bundle.h"
#include "Platform/HostTrace.h"
#include "Platform/SystemLog.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/ScriptEngine.h"

namespace quillet {

namespace {

bool isHandlerNameCharacter(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

}  // namespace

std::optional<double> handlerTimeLimitFromInfo(const Record& info, SystemLog& log) {
  const ScriptValue* value = info.find(kHandlerTimeLimitKey);
  if (value == nullptr) {
    return std::nullopt;
  }
  const Number* number = value->numberIf();
  // A boolean is a Number too, so without this test a value of true would pass as a limit of one
  // second.
  if (number != nullptr && !number->isBoolean()) {
    const double seconds = number->toDouble();
    // The finite test turns away infinity and NaN; 0 and negative numbers fail the second half.
    // All of them end at the log line below, as does a value that is no number.
    if (std::isfinite(seconds) && seconds > 0) {
      return seconds;
    }
  }
  log.write("Info.plist: " + std::string(kHandlerTimeLimitKey) +
            " must be a number of seconds above 0; handlers keep the usual limit");
  return std::nullopt;
}

ScriptRunner::ScriptRunner(ScriptEngine& engine, SystemLog& log, Bundle& bundle, const HostSettings& settings,
                           HandlerCaller& handlers, HostTrace& trace)
    : engine_(engine), log_(log), bundle_(bundle), settings_(settings), handlers_(handlers), trace_(trace) {}

ScriptRunner::~ScriptRunner() = default;

void ScriptRunner::wake() {
  eventDic_.clear();
  eventDic_.set(std::string(kAllEventTypeName), "1");
  disableEventDic_.clear();
  currentEventNameDic_.clear();
  setMainScriptPath(bundle_.bundlePath() + "/Contents/Resources/Scripts/main.scpt");
}

void ScriptRunner::setMainScriptPath(std::string path) {
  mainScriptPath_ = std::move(path);
  // The old watch looks at the old path, so it goes, and the next check makes one for the new
  // path. The loaded script and its stamp stay until that check finds a file whose stamp differs.
  mainScriptWatch_.reset();
  mainScriptWatchTried_ = false;
}

void ScriptRunner::setFileWatchFactory(FileWatchFactory factory) {
  watchFactory_ = std::move(factory);
  mainScriptWatch_.reset();
  mainScriptWatchTried_ = false;
}

std::string ScriptRunner::rewriteHandlerName(std::string_view name) {
  // One "_" for each character (code point) outside [a-zA-Z_0-9]; a byte
  // that is not valid UTF-8 counts as one character.
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i past the character and gives a negative value for ill-formed input, which
    // fails the name test and so becomes "_". The cast to char below sees ASCII only. For example,
    // "a-é" is four bytes but three characters, and comes out as "a__".
    U8_NEXT(bytes, i, length, c);
    out += isHandlerNameCharacter(c) ? static_cast<char>(c) : '_';
  }
  return out;
}

void ScriptRunner::setEventList(const List& names) {
  // This also removes the "*" that wake put there. Unless the new list names "*" itself, isDoEvent
  // stops counting, and a missing handler is then treated by runHandler as an ordinary error.
  eventDic_.clear();
  for (const ScriptValue& name : names) {
    std::string lower = lowercaseString(textForm(name));
    eventDic_.set(lower, lower);
  }
}

// The name is looked up as given, while eventDic_ holds lower-case names, so callers pass it in
// lower case. An event switched off stays off even when the list names it, because
// disableEventDic_ is asked in both modes.
bool ScriptRunner::isDoEvent(std::string_view eventName) {
  const bool wantsAll = eventDic_.contains(kAllEventTypeName);
  if (!wantsAll && !eventDic_.contains(eventName)) {
    return false;
  }
  if (disableEventDic_.contains(eventName)) {
    return false;
  }
  if (!wantsAll) {
    return true;
  }
  // A count rather than a flag, because a handler can cause the same event again before it ends:
  // the second dispatch raises 1 to 2, and a failure in runHandler takes back one of them.
  int64_t count = 0;
  if (const ScriptValue* existing = currentEventNameDic_.find(eventName)) {
    if (const Number* n = existing->numberIf()) {
      count = n->toInt64();
    }
  }
  currentEventNameDic_.set(std::string(eventName), ScriptValue::int64(count + 1));
  return true;
}

bool ScriptRunner::mainScriptMayHaveChanged() {
  if (!mainScriptWatchTried_) {
    // The watch comes first: a change between the check below and the
    // watch's start would otherwise go unseen.
    mainScriptWatchTried_ = true;
    mainScriptWatch_ = watchFactory_ ? watchFactory_(mainScriptPath_) : nullptr;
    // Nothing is known yet about the time before the watch began, so the file's stamp has to be
    // read once whatever the watch says.
    return true;
  }
  if (!mainScriptWatch_) {
    return true;
  }
  // Collected at every call, a nested one included, so a change written
  // just before it is seen by it.
  const bool changed = mainScriptWatch_->takeChange();
  if (mainScriptWatch_->isLost()) {
    // The folder went away or was replaced: a new watch at the next call.
    mainScriptWatch_.reset();
    mainScriptWatchTried_ = false;
    return true;
  }
  // Without a stamp the file has not been found so far, so the caller keeps looking even when the
  // watch reports nothing.
  return changed || !mainScriptDate_;
}

void ScriptRunner::release_mainScript_if_changed() {
  if (!mainScriptMayHaveChanged()) {
    return;
  }
  std::optional<FileStamp> stamp = fileStampAtPath(mainScriptPath_);
  // A file that cannot be read for its stamp, for instance while it is being replaced, leaves the
  // loaded script and the old stamp in place. Calls go on with the script in memory.
  if (!stamp) {
    return;
  }
  const bool changed = !mainScriptDate_ || *mainScriptDate_ != *stamp;
  mainScriptDate_ = stamp;
  if (changed) {
    mainScript_.reset();
  }
}

ScriptRunner::HandlerCall ScriptRunner::runHandler(const std::string& handlerName, List arguments,
                                                   const std::vector<LayeredRecord>& trailing) {
  // The stamp is taken before the load below. A write that falls between the two then shows up as
  // a different stamp at a later check and costs one more load; the other order could keep an old
  // script under a new stamp.
  release_mainScript_if_changed();
  if (!mainScript_) {
    mainScript_ = engine_.load(mainScriptPath_);
  }
  if (!mainScript_) {
    return {};
  }
  // A nested call may drop or replace mainScript_ while this one runs.
  std::shared_ptr<ScriptInstance> instance = mainScript_;

  // The arguments go to the engine whole: texts move, nothing is copied on
  // this side.
  HandlerOutcome outcome =
      trailing.empty() ? engine_.callHandler(*instance, asciiLowercase(handlerName), std::move(arguments))
                       : engine_.callHandler(*instance, asciiLowercase(handlerName), std::move(arguments), trailing);

  if (!outcome.error) {
    return {true, std::move(outcome.result)};
  }

  std::optional<ScriptErrorInfo> error = std::move(outcome.error);
  // Only the event's own handler speaks for it: "doAfterSecRunBackup" holds
  // "run" but failing says nothing about "doRun".
  const std::string calledName = asciiLowercase(handlerName);
  // Size, prefix and ending together mean that the name is exactly the prefix plus the event:
  // "dorun" has 2 + 3 = 5 characters and fits "run", while "doaftersecrunbackup" has 19 and is
  // passed over. The keys are strings because isDoEvent puts nothing else in.
  for (const auto& [key, count] : currentEventNameDic_) {
    const std::string& eventName = std::get<std::string>(key);
    if (calledName.size() != kEventHandlerPrefix.size() + eventName.size() ||
        !calledName.starts_with(kEventHandlerPrefix) || !calledName.ends_with(eventName)) {
      continue;
    }
    // A copy, since eventName refers to the key inside the dictionary and the erase or set below
    // may take that key away. The loop ends right after for the same reason.
    const std::string found = eventName;
    // Number and message must both match. The same number with another text can come from
    // something the handler itself called, and that stays an error to report.
    if (error->number && error->message && *error->number == ae::errAEEventNotHandled &&
        error->message->find(noHandlerMessage) != std::string::npos) {
      disableEventDic_.set(found, found);
      error.reset();
    }
    // A count of 2 becomes 1 and is stored; a count of 1 becomes 0 and the entry goes, so the
    // dictionary holds no event with a count below 1.
    int64_t remaining = (count.numberIf() ? count.numberIf()->toInt64() : 0) - 1;
    if (remaining < 1) {
      currentEventNameDic_.erase(found);
    } else {
      currentEventNameDic_.set(found, ScriptValue::int64(remaining));
    }
    break;
  }

  if (error && settings_.isLogAppleScriptError != 0) {
    logScriptError(*error, handlerName);
  }
  // A failed call still answers that a script ran; a caller tells failure by the absent result,
  // and a script that could not be loaded by ran being false.
  return {true, std::nullopt};
}

// Leaves mainScriptDate_ and the watch untouched, so asking does not use up a change that the next
// handler call has to act on. The answer is false while either stamp is missing.
bool ScriptRunner::mainScriptChangedOnDisk() const {
  const std::optional<FileStamp> stamp = fileStampAtPath(mainScriptPath_);
  return stamp && mainScriptDate_ && *stamp != *mainScriptDate_;
}

void ScriptRunner::saveMainScript() {
  if (!mainScript_) {
    return;
  }
  std::shared_ptr<ScriptInstance> instance = mainScript_;
  if (!saveToFile(engine_, *instance, mainScriptPath_)) {
    log_.write("Could not write the script back to " + mainScriptPath_);
  }
}

void ScriptRunner::logScriptError(const ScriptErrorInfo& error, const std::string& handlerName) {
  std::string line = "AppleScript Error No.";
  line += error.number ? std::to_string(*error.number) : std::string("(null)");
  line +=
      " : AppName '" + textOrNull(error.appName) + "' : Hanlder '" + handlerName + "' : " + textOrNull(error.message);
  log_.write(line);
  // The log may go where nobody looks (a piped console drops standard
  // error); whoever watches the host hears of the failure too.
  trace_.handlerFailed(handlerName, error.message
                                        ? *error.message
                                        : "error " + (error.number ? std::to_string(*error.number) : "(null)"));
}

std::optional<ae::Descriptor> ScriptRunner::doAppleScriptWithScriptFile(const std::string& path,
                                                                        std::string_view functionName,
                                                                        const std::optional<List>& argv) {
  std::unique_ptr<ScriptInstance> instance = engine_.load(path);
  if (!instance) {
    return std::nullopt;
  }
  // No argv gives an event without parameters, whereas an empty argv gives one with an empty list.
  std::optional<ae::Descriptor> parameters;
  if (argv) {
    std::vector<ae::Descriptor> items;
    items.reserve(argv->size());
    for (const ScriptValue& item : *argv) {
      appendForScriptFileRunner(items, item);
    }
    parameters = ae::Descriptor::list(std::move(items));
  }
  HandlerOutcome outcome =
      engine_.runHandler(*instance, makeSubroutineEvent(lowercaseString(functionName), std::move(parameters)));
  // Saving comes before the error test, so what a handler changed in the script before it failed
  // is written back as well.
  saveToFile(engine_, *instance, path);
  if (outcome.error) {
    return std::nullopt;
  }
  return outcome.result;
}

void ScriptRunner::runInitScript() {
  if (runServiceCount_ != 0) {
    return;
  }
  doAppleScriptWithScriptFile(bundle_.bundlePath() + "/Contents/Resources/Scripts/init.scpt", "doinit", std::nullopt);
}

void ScriptRunner::handleAppleEvent_runHandler(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // RunH never replies
  const Record& record = *input.value.recordIf();
  const ScriptValue* handler = nullptr;
  // A walk over the keys instead of a lookup, so that "Handler" or "HANDLER" is found too; the
  // first match wins. With the value "Foo" the script's "doHandlerFoo" gets the whole record as
  // its one argument. The input must hold a record, as it is dereferenced unchecked.
  for (const auto& [key, value] : record) {
    const auto* text = std::get_if<std::string>(&key);
    if (text && lowercaseString(*text) == "handler") {
      handler = &value;
      break;
    }
  }
  if (!handler) {
    return;
  }
  handlers_.doAppleScriptWithFunction("doHandler" + textForm(*handler), List{ScriptValue(record)});
}

}  // namespace quillet
