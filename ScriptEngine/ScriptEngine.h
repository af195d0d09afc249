// The script engine: the component that loads a script, runs its handlers and
// stores it back. The host needs exactly these three operations; everything
// else (language, compilation, stored form) is the engine's own business.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Library/ScriptValue.h"
#include "ScriptEngine/AppleEvent.h"
#include "ScriptEngine/Descriptor.h"

namespace quillet {

/// Keys of the error information, as the engine names them.
inline constexpr std::string_view kNSAppleScriptErrorNumber = "NSAppleScriptErrorNumber";
inline constexpr std::string_view kNSAppleScriptErrorMessage = "NSAppleScriptErrorMessage";
inline constexpr std::string_view kNSAppleScriptErrorAppName = "NSAppleScriptErrorAppName";
inline constexpr std::string_view kNSAppleScriptErrorBriefMessage = "NSAppleScriptErrorBriefMessage";
inline constexpr std::string_view kNSAppleScriptErrorRange = "NSAppleScriptErrorRange";

/// What a failed run reports. Every item may be absent.
struct ScriptErrorInfo {
  std::optional<int64_t> number;
  std::optional<std::string> message;
  std::optional<std::string> appName;
  std::optional<std::string> briefMessage;
  /// Place in the script source: location and length, in bytes.
  std::optional<std::pair<size_t, size_t>> range;
};

/// Error numbers the engine raises on its own.
inline constexpr int64_t kScriptErrorRuntime = -2700;
inline constexpr int64_t kScriptErrorSyntax = -2741;

/// The result of running a handler: its value (null when it returns nothing),
/// or error information.
struct HandlerOutcome {
  std::optional<ae::Descriptor> result;
  std::optional<ScriptErrorInfo> error;
};

/// A record a handler is given in two parts: `shared`, a record the host
/// hands out as the very same value for as long as it does not change (so
/// an engine may keep its own form of it, known by the identity of its
/// storage), and `own`, the fields of this call alone, none of which
/// `shared` holds. Lists and records among the own fields are handed out
/// the same way as `shared`. The handler sees one record with the fields
/// of both, the shared ones first.
struct LayeredRecord {
  ScriptValue shared;
  Record own;
};

/// The one record a layered record stands for: the shared fields, then the
/// call's own.
Record mergedRecord(const LayeredRecord& layered);

/// One loaded script; keeps the script's top-level values between calls.
class ScriptInstance {
 public:
  virtual ~ScriptInstance() = default;
};

class ScriptEngine {
 public:
  virtual ~ScriptEngine() = default;

  /// Loads the script file; no instance when it cannot be loaded.
  virtual std::unique_ptr<ScriptInstance> load(const std::string& path) = 0;

  /// Runs a subroutine event (class 'ascr', ID 'psbr', the handler name under
  /// 'snam', the positional parameters as a list in the direct parameter).
  /// An instance that is not compiled yet is compiled first. Runs on the
  /// caller's thread and returns when the handler is done; inbound commands
  /// the handler sends are served before it continues.
  virtual HandlerOutcome runHandler(ScriptInstance& instance, const ae::AppleEvent& subroutineEvent) = 0;

  /// Runs the handler `handlerName` with host values as its arguments, as
  /// runHandler does with the subroutine event of their descriptor forms
  /// (descriptorFromScriptValue); when one of them has none, the handler runs
  /// without arguments. The arguments are the engine's to use up (their
  /// texts move). This one converts and calls runHandler; an engine may take
  /// the values in without descriptors.
  virtual HandlerOutcome callHandler(ScriptInstance& instance, std::string_view handlerName, List arguments);
  /// callHandler with the given arguments followed by the layered records,
  /// each as its merged record. This one merges them and calls the one
  /// above; an engine may keep the shared parts between calls instead.
  virtual HandlerOutcome callHandler(ScriptInstance& instance, std::string_view handlerName, List given,
                                     const std::vector<LayeredRecord>& trailing);

  /// The script in the engine's stored form (type 'scpt'); none when the
  /// engine cannot produce it.
  virtual std::optional<std::string> store(ScriptInstance& instance) = 0;
};

inline constexpr ae::AEEventClass kASAppleScriptSuite("ascr");
inline constexpr ae::AEEventID kASSubroutineEvent("psbr");

/// A subroutine event for the handler `name` with the given parameter list
/// (no direct parameter when there are no parameters).
ae::AppleEvent makeSubroutineEvent(std::string_view name, std::optional<ae::Descriptor> parameterList);

/// Stores the instance and writes the data to `path` atomically: a temporary
/// file in the same folder, then a rename over the old file (through a
/// symbolic link, the link's target is replaced). Answers whether it worked;
/// on failure the file is left as it was.
bool saveToFile(ScriptEngine& engine, ScriptInstance& instance, const std::string& path);

}  // namespace quillet
