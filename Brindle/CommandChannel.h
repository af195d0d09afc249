// The conventions of the inbound command channel that every command's
// handler shares: how its parameter reads, how names read, how it replies.
#pragma once

#include <string>

#include "Library/ScriptValue.h"
#include "ScriptEngine/AppleEvent.h"

namespace quillet {

class SystemLog;

/// A command's parameter as the dispatcher has read it for the shape the
/// command declares.
struct CommandInput {
  const ae::AppleEvent& event;
  /// The direct parameter in the list form, for the list shapes.
  List items;
  /// The direct parameter as one value, for the record and value shapes.
  ScriptValue value;
};

/// The direct parameter in the list form: a non-list is a one-item list; a
/// parameter with an item that cannot be converted is an empty list.
List listParameter(const ae::AppleEvent& event);
/// A dictionary or variable name: a text as it stands, else its text form.
std::string nameOfItem(const ScriptValue& item);
/// Puts the value in the reply's direct parameter; a value that cannot be
/// sent leaves the reply empty, with a log line.
void replyValue(SystemLog& log, ae::AppleEvent& reply, const ScriptValue& value);

}  // namespace quillet
