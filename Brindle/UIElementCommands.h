// The UI-element commands: a current target element that the script points
// at an element (by an element path, the element of the last accessibility
// notification, a saved name or a matching ancestor), reads and writes the
// attributes of, and performs actions on; elements saved under names for the
// rest of the run. The get and set commands work on the notification
// element too (AXEl/GetV, AXEl/SetV). Every command's accessibility calls
// share one time budget (AXCommandScope).
#pragma once

#include <string>
#include <unordered_map>

#include "Brindle/CommandChannel.h"
#include "Brindle/UIElementUtilities.h"

namespace quillet {

class UIElementCommands {
 public:
  UIElementCommands(Accessibility& accessibility, Workspace& workspace, SyntheticInput& input, SystemLog& log,
                    UIElementRefs& refs);

  /// UIEl/SetE: application spec, element path. Clears the target first;
  /// the target becomes the first element found; replies how many were.
  void handleAppleEvent_setUIElement(CommandInput& input, ae::AppleEvent& reply);
  /// UIEl/AXEl: the notification element becomes the target.
  void handleAppleEvent_AXELToUIEl(CommandInput& input, ae::AppleEvent& reply);
  /// UIEl/Save: name, "AXEl" or "UIEl".
  void handleAppleEvent_UIElSave(CommandInput& input, ae::AppleEvent& reply);
  /// UIEl/Load: name; the target becomes what was saved, or none.
  void handleAppleEvent_UIElLoad(CommandInput& input, ae::AppleEvent& reply);
  /// UIEl/SetV, AXEl/SetV: attribute, text, attribute, text...
  void handleAppleEvent_setUIElementValue(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_setHadleAXNotificationElementRefValue(CommandInput& input, ae::AppleEvent& reply);
  /// UIEl/GetV, AXEl/GetV: attribute names; one value per name.
  void handleAppleEvent_getUIElementValue(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_getHadleAXNotificationElementRefValue(CommandInput& input, ae::AppleEvent& reply);
  /// UIEl/Find: "parent" or "parentAndSelf", {attribute, wanted, options};
  /// 1 when the target moved to a match, else 0.
  void handleAppleEvent_UIElFind(CommandInput& input, ae::AppleEvent& reply);
  /// UIEl/PAct: action name, optional argument record; 0 or -1.
  void handleAppleEvent_UIElPerformAction(CommandInput& input, ae::AppleEvent& reply);

  void handleAppleEvent_getElementRefValue(CommandInput& input, ae::AppleEvent& reply, const UIElement& element);
  void handleAppleEvent_setElementRefValue(CommandInput& input, ae::AppleEvent& reply, const UIElement& element);

  void setTargetUIElementRef(UIElement element) { refs_.targetUIElementRef = std::move(element); }
  const UIElement& targetUIElementRef() const { return refs_.targetUIElementRef; }
  /// The reply value of one attribute as UIEl/GetV gives it.
  static ScriptValue replyValueOf(Accessibility& accessibility, const std::optional<AXAttributeValue>& value);

 private:
  using ElementOperation = void (UIElementCommands::*)(CommandInput&, ae::AppleEvent&, const UIElement&);
  /// Runs `operation` on the element when there is one; nothing otherwise.
  void onElement(const UIElement& element, CommandInput& input, ae::AppleEvent& reply, ElementOperation operation);
  UIElementServices services() const;

  Accessibility& accessibility_;
  Workspace& workspace_;
  SyntheticInput& input_;
  SystemLog& log_;
  UIElementRefs& refs_;
  /// Saved elements by name; never persisted.
  std::unordered_map<std::string, UIElement> targetUIElementDic_;
};

}  // namespace quillet
