// Text/Path: the path tests and path functions of Library/PathUtilities.h,
// one operation name each. Truth values go back as 32-bit integers, the
// form the script's own comparisons expect of this command set.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Brindle/TextCommands.h"
#include "Library/PathUtilities.h"
#include "Library/TextCase.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

using PathOperation = std::function<ScriptValue(const std::string& path, const ScriptValue& a1)>;

// The number form of a truth value: 1 for true, 0 for false.
ScriptValue truth(bool value) { return ScriptValue::int32(value ? 1 : 0); }

// Keeps "no result" apart from empty text: only an absent value becomes missing value.
ScriptValue textOrMissing(std::optional<std::string> text) {
  return text ? ScriptValue(std::move(*text)) : ScriptValue::missing();
}

/// A path function of the path alone.
using TextFunction = std::string (*)(std::string_view);

// The keys are views of string literals, which live as long as the program, so the table can hold
// them without copies. They must be written in lower case, because the handler lowercases the
// script's operation name before looking it up.
std::unordered_map<std::string_view, PathOperation> makePathOperations() {
  std::unordered_map<std::string_view, PathOperation> operations;
  // Adapts a plain path function to the table's signature; the extra argument is ignored.
  auto textOnly = [](TextFunction function) {
    return [function](const std::string& path, const ScriptValue&) { return ScriptValue(function(path)); };
  };
  operations["exists"] = [](const std::string& path, const ScriptValue&) { return truth(paths::fileExists(path)); };
  operations["isdirectory"] = [](const std::string& path, const ScriptValue&) {
    return truth(paths::isDirectory(path));
  };
  operations["isabsolutepath"] = [](const std::string& path, const ScriptValue&) {
    return truth(paths::isAbsolutePath(path));
  };
  operations["stringbyexpandingtildeinpath"] = textOnly(&paths::stringByExpandingTildeInPath);
  operations["stringbyabbreviatingwithtildeinpath"] = textOnly(&paths::stringByAbbreviatingWithTildeInPath);
  operations["lastpathcomponent"] = textOnly(&paths::lastPathComponent);
  operations["pathextension"] = textOnly(&paths::pathExtension);
  operations["stringbydeletinglastpathcomponent"] = textOnly(&paths::stringByDeletingLastPathComponent);
  operations["stringbydeletingpathextension"] = textOnly(&paths::stringByDeletingPathExtension);
  operations["stringbyresolvingsymlinksinpath"] = textOnly(&paths::stringByResolvingSymlinksInPath);
  operations["stringbystandardizingpath"] = textOnly(&paths::stringByStandardizingPath);
  operations["stringbyappendingpathcomponent"] = [](const std::string& path, const ScriptValue& a1) {
    return ScriptValue(paths::stringByAppendingPathComponent(path, nameOfItem(a1)));
  };
  // Unlike appending a component, appending an extension can yield nothing, which the script
  // receives as missing value.
  operations["stringbyappendingpathextension"] = [](const std::string& path, const ScriptValue& a1) {
    return textOrMissing(paths::stringByAppendingPathExtension(path, nameOfItem(a1)));
  };
  operations["stringsbyappendingpaths"] = [](const std::string& path, const ScriptValue& a1) {
    const List* given = a1.listIf();
    if (!given) {
      // The handler writes the log line for this case; here only the reply value is decided.
      return ScriptValue::missing();
    }
    std::vector<std::string> components;
    components.reserve(given->size());
    for (const ScriptValue& item : *given) {
      components.push_back(nameOfItem(item));
    }
    List joined;
    joined.reserve(components.size());
    // The texts are moved out of the returned list, which nothing else uses after the loop.
    for (std::string& each : paths::stringsByAppendingPaths(path, components)) {
      joined.emplace_back(std::move(each));
    }
    return ScriptValue(std::move(joined));
  };
  return operations;
}

// Built on the first call and shared read-only by later ones; the language makes initialisation of
// the local static happen once, even with several threads.
const std::unordered_map<std::string_view, PathOperation>& pathOperations() {
  static const std::unordered_map<std::string_view, PathOperation> operations = makePathOperations();
  return operations;
}

}  // namespace

// The first two items are read without a size check and rely on the dispatcher having checked the
// shape. Every path through the handler sends a reply, missing value for an unknown operation
// included.
void TextCommands::handleAppleEvent_textPath(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const std::string operation = lowercaseString(nameOfItem(items[0]));
  const std::string path = nameOfItem(items[1]);
  // An absent argument becomes empty text, which is not a list, so stringsbyappendingpaths without
  // its third item is logged and replies missing value.
  const ScriptValue a1 = items.size() > 2 ? items[2] : ScriptValue("");
  const auto& operations = pathOperations();
  const auto found = operations.find(operation);
  if (found == operations.end()) {
    replyValue(log_, reply, ScriptValue::missing());
    return;
  }
  // Only logs; the operation still runs and produces the missing value itself.
  if (operation == "stringsbyappendingpaths" && !a1.isList()) {
    log_.write("Text/Path stringsbyappendingpaths : a1 is not a list of texts; replying missing value");
  }
  replyValue(log_, reply, found->second(path, a1));
}

}  // namespace quillet
