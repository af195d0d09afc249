// The variable store: dictionary name to a record of variables, the
// commands that work on it and on lists and records the script passes in,
// and its keeping in the user defaults between launches.
#pragma once

#include <string>
#include <utility>

#include "Brindle/CommandChannel.h"
#include "Library/ScriptValue.h"
#include "ScriptEngine/ScalarCommand.h"

namespace quillet {

struct HostSettings;
class SystemLog;
class UserDefaults;

class VariableStore {
 public:
  VariableStore(SystemLog& log, UserDefaults& defaults, const HostSettings& settings);

  /// Every dictionary of the store, by name.
  const Record& scriptVarDic() const { return scriptVarDic_; }
  /// Replaces the whole store.
  void setScriptVarDic(Record store) { scriptVarDic_ = std::move(store); }
  /// The variable dictionary of that name, created empty when there is none.
  Record& variableDictionary(const std::string& name);

  /// Fills the store from the user-defaults key "Dict".
  void loadScriptVarDic();
  /// Writes the store to the user-defaults key "Dict" and synchronises.
  void saveToDefaults();

  // Inbound commands; the dispatcher has checked the parameter's shape.
  void handleAppleEvent_NSLog(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_Dictinit(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictsetValue(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictgetList(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictgetValue(CommandInput& input, ae::AppleEvent& reply);
  /// Dict/GetV's quick form (`context` is the store): a stored plain value
  /// of a dictionary and variable named by texts. Anything else (an unset
  /// variable, a dictionary not yet made, a value of another kind) goes to
  /// handleAppleEvent_DictgetValue.
  static bool quickGetValue(void* context, const ae::ScalarParameter& parameter, ae::Scalar& answer);
  void handleAppleEvent_DictdeleteValue(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictdeleteAllValue(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictallKeys(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictallValues(CommandInput& input, ae::AppleEvent& reply);
  // Lists (VariableStore+ListCommands.cpp), records
  // (VariableStore+RecordCommands.cpp), numbers and texts
  // (VariableStore+NumberTextCommands.cpp).
  void handleAppleEvent_DictHandleList(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_ListHandle(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandleDict(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandle(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandleNumber(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandleText(CommandInput& input, ae::AppleEvent& reply);

 private:
  SystemLog& log_;
  UserDefaults& defaults_;
  const HostSettings& settings_;
  Record scriptVarDic_;
};

}  // namespace quillet
