/*
 * Lets a script find an accessibility element, keep it as the current target, and read, change or
 * act on it through later commands. The target lives in the shared UIElementRefs beside the
 * element of a notification, which can be read and set directly or adopted as the target. Saved
 * elements sit in a dictionary by name, from which a load makes one the target again. Order
 * therefore matters: a command works on whatever target the one before it left, and some commands
 * clear the target when they fail while others keep it.
 */
#include "Brindle/UIElementCommands.h"

#include <algorithm>
#include <utility>

#include "Library/TextCase.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

/// A direct value (text, number, boolean) as the script receives it.
std::optional<ScriptValue> directValue(const AXAttributeValue& value) {
  if (const auto* text = value.get<std::string>()) {
    return ScriptValue(*text);
  }
  if (const auto* number = value.get<double>()) {
    return ScriptValue::real(*number);
  }
  if (const auto* flag = value.get<bool>()) {
    return ScriptValue::boolean(*flag);
  }
  // Lists and other kinds have no direct form; the caller decides how to present them.
  return std::nullopt;
}

// Stands in for values a script cannot hold directly: it receives their description as text, or
// missing value when there is none.
ScriptValue descriptionOrMissing(Accessibility& accessibility, const AXAttributeValue& value) {
  const auto description = UIElementUtilities::descriptionOfValue(accessibility, value, false);
  return description ? ScriptValue(*description) : ScriptValue::missing();
}

// An absent item and a missing value both mean that no criterion was given, while empty text
// remains a criterion of its own.
std::optional<std::string> optionalText(const List& items, size_t at) {
  if (at >= items.size() || items[at].isMissing()) {
    return std::nullopt;
  }
  return nameOfItem(items[at]);
}

}  // namespace

UIElementCommands::UIElementCommands(Accessibility& accessibility, Workspace& workspace, SyntheticInput& input,
                                     SystemLog& log, UIElementRefs& refs)
    : accessibility_(accessibility), workspace_(workspace), input_(input), log_(log), refs_(refs) {
  // Room for 32 names without rehashing, not a limit.
  targetUIElementDic_.reserve(32);
}

UIElementServices UIElementCommands::services() const {
  return UIElementServices{accessibility_, workspace_, input_, log_, refs_};
}

// Lists are converted one level deep: a list inside a list goes back as its description. An entry
// that has neither a direct form nor a description becomes missing value, so the entries keep
// their positions.
ScriptValue UIElementCommands::replyValueOf(Accessibility& accessibility,
                                            const std::optional<AXAttributeValue>& value) {
  if (!value) {
    return ScriptValue::missing();
  }
  if (auto direct = directValue(*value)) {
    return std::move(*direct);
  }
  if (const auto* list = value->get<AXAttributeValue::List>()) {
    List entries;
    entries.reserve(list->size());
    for (const AXAttributeValue& entry : *list) {
      auto direct = directValue(entry);
      entries.push_back(direct ? std::move(*direct) : descriptionOrMissing(accessibility, entry));
    }
    return ScriptValue(std::move(entries));
  }
  return descriptionOrMissing(accessibility, *value);
}

void UIElementCommands::handleAppleEvent_setUIElement(CommandInput& input, ae::AppleEvent& reply) {
  const AXCommandScope command(accessibility_);
  // Cleared before the input is checked, so a malformed command or a search without result leaves
  // no target, and later commands cannot act on the previous element by mistake.
  setTargetUIElementRef(nullptr);
  if (input.items.size() != 2) {
    return;
  }
  const List* path = input.items[1].listIf();
  // A path that is not a list counts as an empty one. The named constant lets the call below
  // choose between two existing lists without copying either.
  const List empty;
  const std::vector<UIElement> found =
      getElementFromApp(services(), input.items[0], path != nullptr ? *path : empty, nullptr);
  if (!found.empty()) {
    // Only the first match becomes the target, but the reply counts them all: with three found,
    // the script receives 3.
    setTargetUIElementRef(found.front());
  }
  replyValue(log_, reply, ScriptValue::int32(static_cast<int32_t>(found.size())));
}

void UIElementCommands::handleAppleEvent_AXELToUIEl(CommandInput& input, ae::AppleEvent& reply) {
  (void)input;
  (void)reply;  // never replies
  // Without a notification element the present target stays as it is.
  if (refs_.hadleAXNotificationElementRef) {
    setTargetUIElementRef(refs_.hadleAXNotificationElementRef);
  }
}

void UIElementCommands::handleAppleEvent_UIElSave(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // never replies
  if (input.items.size() != 2) {
    return;
  }
  const std::string name = nameOfItem(input.items[0]);
  const std::string* source = input.items[1].textIf();
  if (source == nullptr) {
    return;
  }
  // An entry is written only when the reference asked for is held; otherwise whatever was saved
  // under the name before remains. Saving again under the same name replaces the entry.
  if (*source == kAXEl && refs_.hadleAXNotificationElementRef) {
    targetUIElementDic_[name] = refs_.hadleAXNotificationElementRef;
  } else if (*source == kUIEl && refs_.targetUIElementRef) {
    targetUIElementDic_[name] = refs_.targetUIElementRef;
  }
}

void UIElementCommands::handleAppleEvent_UIElLoad(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // never replies
  if (input.items.size() != 1) {
    return;
  }
  const auto found = targetUIElementDic_.find(nameOfItem(input.items[0]));
  // An unknown name clears the target instead of keeping the old one. A found entry stays in the
  // dictionary and can be loaded again.
  setTargetUIElementRef(found != targetUIElementDic_.end() ? found->second : nullptr);
}

void UIElementCommands::onElement(const UIElement& element, CommandInput& input, ae::AppleEvent& reply,
                                  ElementOperation operation) {
  // With no element the operation does not run, and no reply value is set.
  if (element) {
    // A copy: the command may move the reference it was given.
    const UIElement held = element;
    (this->*operation)(input, reply, held);
  }
}

void UIElementCommands::handleAppleEvent_setUIElementValue(CommandInput& input, ae::AppleEvent& reply) {
  onElement(refs_.targetUIElementRef, input, reply, &UIElementCommands::handleAppleEvent_setElementRefValue);
}

void UIElementCommands::handleAppleEvent_setHadleAXNotificationElementRefValue(CommandInput& input,
                                                                               ae::AppleEvent& reply) {
  onElement(refs_.hadleAXNotificationElementRef, input, reply, &UIElementCommands::handleAppleEvent_setElementRefValue);
}

void UIElementCommands::handleAppleEvent_getUIElementValue(CommandInput& input, ae::AppleEvent& reply) {
  onElement(refs_.targetUIElementRef, input, reply, &UIElementCommands::handleAppleEvent_getElementRefValue);
}

void UIElementCommands::handleAppleEvent_getHadleAXNotificationElementRefValue(CommandInput& input,
                                                                               ae::AppleEvent& reply) {
  onElement(refs_.hadleAXNotificationElementRef, input, reply, &UIElementCommands::handleAppleEvent_getElementRefValue);
}

// Replies with a list as long as the one asked for, in the same order. Of three names whose second
// the element does not offer, the second place holds missing value and the others their own
// results.
void UIElementCommands::handleAppleEvent_getElementRefValue(CommandInput& input, ae::AppleEvent& reply,
                                                            const UIElement& element) {
  const AXCommandScope command(accessibility_);
  List values;
  values.reserve(input.items.size());
  // The names are read once for the whole list: they are the same for every
  // attribute asked.
  const auto names = UIElementUtilities::attributeNamesOfUIElement(accessibility_, element);
  for (const ScriptValue& item : input.items) {
    const std::string name = nameOfItem(item);
    std::optional<AXAttributeValue> value;
    // Only names the element lists are queried. When the names cannot be read at all, every place
    // in the reply becomes missing value.
    if (names && std::find(names->begin(), names->end(), name) != names->end()) {
      value = std::move(accessibility_.attributeValue(element, name).value);
    }
    values.push_back(replyValueOf(accessibility_, value));
  }
  replyValue(log_, reply, ScriptValue(std::move(values)));
}

void UIElementCommands::handleAppleEvent_setElementRefValue(CommandInput& input, ae::AppleEvent& reply,
                                                            const UIElement& element) {
  (void)reply;  // never replies
  const AXCommandScope command(accessibility_);
  // Items are taken in pairs, and the second of a pair is passed before the first. Five items make
  // the pairs 0 and 1, 2 and 3, and the last is left out. Adding to the index instead of
  // subtracting from the size keeps an empty list from wrapping around to a huge bound.
  for (size_t at = 0; at + 1 < input.items.size(); at += 2) {
    UIElementUtilities::setStringValue(accessibility_, log_, nameOfItem(input.items[at + 1]),
                                       nameOfItem(input.items[at]), element);
  }
}

void UIElementCommands::handleAppleEvent_UIElFind(CommandInput& input, ae::AppleEvent& reply) {
  if (input.items.size() != 2) {
    return;
  }
  const AXCommandScope command(accessibility_);
  const std::string mode = lowercaseString(nameOfItem(input.items[0]));
  const List* specification = input.items[1].listIf();
  const bool parentAndSelf = mode == "parentandself";
  // An unknown mode, or a specification that is no list or is empty, replies 0 and leaves the
  // target alone. The null test must precede the call to empty().
  if ((!parentAndSelf && mode != "parent") || specification == nullptr || specification->empty()) {
    replyValue(log_, reply, ScriptValue::int32(0));
    return;
  }
  // The specification holds the attribute name, then optionally the wanted value and the way to
  // match it.
  const std::string attribute = nameOfItem((*specification)[0]);
  const std::optional<std::string> wanted = optionalText(*specification, 1);
  const std::optional<std::string> match = optionalText(*specification, 2);
  // Both searches start from the current target with the same criteria; the mode only chooses
  // between them.
  const UIElement found = parentAndSelf ? UIElementUtilities::parentAndMeElementOfUIElement(
                                              accessibility_, log_, refs_.targetUIElementRef, attribute, wanted, match)
                                        : UIElementUtilities::parentElementOfUIElement(
                                              accessibility_, log_, refs_.targetUIElementRef, attribute, wanted, match);
  // A search that finds nothing keeps the target, unlike setUIElement, so the script can try
  // another one from the same place.
  if (found) {
    setTargetUIElementRef(found);
  }
  replyValue(log_, reply, ScriptValue::int32(found ? 1 : 0));
}

void UIElementCommands::handleAppleEvent_UIElPerformAction(CommandInput& input, ae::AppleEvent& reply) {
  if (input.items.empty()) {
    return;
  }
  const AXCommandScope command(accessibility_);
  const std::string action = nameOfItem(input.items[0]);
  // The arguments are optional: an absent second item, or one that is no record, gives an empty
  // record.
  const Record* given = input.items.size() > 1 ? input.items[1].recordIf() : nullptr;
  const Record args = given != nullptr ? *given : Record{};
  // A copy of the reference, so the action keeps its element even if the target is changed while
  // it runs.
  const UIElement element = refs_.targetUIElementRef;
  const int result = UIElementUtilities::performAction(accessibility_, input_, action, element, args);
  // The script learns only success or failure: 0 stays 0, and any other result, such as 5, becomes
  // -1.
  replyValue(log_, reply, ScriptValue::int32(result == 0 ? 0 : -1));
}

}  // namespace quillet
