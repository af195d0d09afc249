// Text/Regx: the host's regular expressions for scripts, a thin layer over
// the regular-expression cache. Whatever the layer reports as an error (a bad
// pattern, group or template, a search out of time) becomes an error reply,
// which quillet.send raises as a Lua error carrying the message.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brindle/TextCommands.h"
#include "Library/RegexCache.h"
#include "Library/TextCase.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

ScriptValue textOrMissing(std::optional<std::string>&& text) {
  return text ? ScriptValue(std::move(*text)) : ScriptValue::missing();
}

List textList(std::vector<std::string>&& texts) {
  List list;
  list.reserve(texts.size());
  for (std::string& text : texts) {
    list.emplace_back(std::move(text));
  }
  return list;
}

/// The reply, or the error message for the error reply.
struct Answer {
  ScriptValue value;
  std::optional<std::string> error;
};

template <typename T, typename Convert>
Answer answerFrom(regex::Outcome<T>&& outcome, Convert convert) {
  if (outcome.error) {
    return {ScriptValue::missing(), std::move(outcome.error)};
  }
  return {convert(std::move(outcome.value)), std::nullopt};
}

/// "capture": a1 empty asks for group 1, a number (or text spelling one) for
/// that group, a list for several groups in its order.
Answer capture(const std::string& pattern, const std::string& text, const ScriptValue& a1) {
  const std::string* a1Text = a1.textIf();
  if (const List* numbers = a1.listIf()) {
    std::vector<int32_t> groups;
    groups.reserve(numbers->size());
    // An item that reads as no integer has no group to name; it keeps its
    // place in the answer as missing value.
    std::vector<bool> unreadable;
    unreadable.reserve(numbers->size());
    for (const ScriptValue& item : *numbers) {
      std::optional<int32_t> group = integerReading(item);
      unreadable.push_back(!group);
      groups.push_back(group.value_or(0));
    }
    return answerFrom(regex::captures(pattern, text, groups), [&](std::optional<regex::Match>&& match) {
      List answer;
      answer.reserve(groups.size());
      for (size_t i = 0; i < groups.size(); ++i) {
        answer.push_back(match && !unreadable[i] ? textOrMissing(std::move((*match)[i])) : ScriptValue::missing());
      }
      return ScriptValue(std::move(answer));
    });
  }
  std::optional<int32_t> group = a1Text && a1Text->empty() ? 1 : integerReading(a1);
  if (!group) {
    return {ScriptValue::missing(), std::nullopt};
  }
  return answerFrom(regex::captures(pattern, text, {*group}), [](std::optional<regex::Match>&& match) {
    return match ? textOrMissing(std::move(match->front())) : ScriptValue::missing();
  });
}

Answer regexOperation(const std::string& operation, const std::string& pattern, const std::string& text,
                      const ScriptValue& a1) {
  if (operation == "ismatched" || operation == "ismatchedbyregex") {
    return answerFrom(regex::isMatched(pattern, text), [](bool found) { return ScriptValue::int32(found ? 1 : 0); });
  }
  if (operation == "matchedlist" || operation == "componentsmatchedbyregex") {
    return answerFrom(regex::allMatches(pattern, text),
                      [](std::vector<std::string>&& found) { return ScriptValue(textList(std::move(found))); });
  }
  if (operation == "capture" || operation == "stringbymatching") {
    return capture(pattern, text, a1);
  }
  if (operation == "split" || operation == "componentsseparatedbyregex") {
    return answerFrom(regex::split(pattern, text),
                      [](std::vector<std::string>&& pieces) { return ScriptValue(textList(std::move(pieces))); });
  }
  if (operation == "replace" || operation == "stringbyreplacingoccurrencesofregex") {
    return answerFrom(regex::replace(text, pattern, nameOfItem(a1)),
                      [](std::string&& replaced) { return ScriptValue(std::move(replaced)); });
  }
  return {ScriptValue::missing(), std::nullopt};
}

}  // namespace

void TextCommands::handleAppleEvent_regex(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const std::string operation = lowercaseString(nameOfItem(items[0]));
  const std::string pattern = nameOfItem(items[1]);
  const std::string text = nameOfItem(items[2]);
  const ScriptValue a1 = items.size() > 3 ? std::move(items[3]) : ScriptValue("");
  Answer answer = regexOperation(operation, pattern, text, a1);
  if (answer.error) {
    reply.setError(ae::errAEParamError, std::move(*answer.error));
    return;
  }
  replyValue(log_, reply, answer.value);
}

}  // namespace quillet
