// Functions over other applications' accessibility elements: reading an
// attribute (with the pseudo-attributes "lineage" and "actions"), describing
// values as text, searching children by a pattern, following an element path
// from an application, climbing to a matching ancestor, performing an action
// (a synthesized click for actions beginning with "click") and setting an
// attribute from text. They keep no state; the saved elements a path may
// start from are handed in.
//
// Patterns are ICU regular expressions found anywhere in the value. A
// pattern that does not compile matches nothing and is logged once; a value
// that is not text is matched through its description (command style, as
// UIEl/GetV shows it: "x=10 y=20" for a point, "<AXButton: “OK”>" for an
// element, "5" for a number). Every walk up or across the tree is bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

namespace quillet {

class SyntheticInput;
class SystemLog;

/// The first-step names of an element path.
inline constexpr std::string_view kCreatedWindow = "CreatedWindow";
inline constexpr std::string_view kAXEl = "AXEl";
inline constexpr std::string_view kUIEl = "UIEl";

/// How far a climb up the parent chain goes before it gives up: a broken
/// application's chain may cycle.
inline constexpr size_t kMaxAncestorDepth = 1000;

/// The elements a path may start from and the UI-element commands work on.
struct UIElementRefs {
  /// The element of the last accessibility notification.
  UIElement hadleAXNotificationElementRef;
  /// The current target of the UI-element commands.
  UIElement targetUIElementRef;
};

/// What the functions work with.
struct UIElementServices {
  Accessibility& accessibility;
  Workspace& workspace;
  SyntheticInput& input;
  SystemLog& log;
  const UIElementRefs& refs;
};

class UIElementUtilities {
 public:
  /// The names E offers; none when they cannot be read.
  static std::optional<std::vector<std::string>> attributeNamesOfUIElement(Accessibility& ax, const UIElement& e);
  /// The value of A; none when A is not among E's names or cannot be read.
  static std::optional<AXAttributeValue> valueOfAttribute(Accessibility& ax, std::string_view a, const UIElement& e);
  /// "AXParent", or none.
  static UIElement parentOfUIElement(Accessibility& ax, const UIElement& e);
  /// Command style: none for no value; a structure value by
  /// stringDescriptionOfAXValue; "<array of size %d>"; an element as
  /// "<role: “title”>" or "<role>"; anything else by its own text.
  static std::optional<std::string> descriptionOfValue(Accessibility& ax, const std::optional<AXAttributeValue>& value,
                                                       bool beingVerbose);
  /// "x=%g y=%g", "w=%g h=%g", "x=%g y=%g w=%g h=%g", "pos=%ld len=%ld", or
  /// the verbose forms; "AXValue???" for anything else.
  static std::string stringDescriptionOfAXValue(const AXAttributeValue& value, bool beingVerbose);
  /// The nearest ancestor (E itself never) whose A matches W under M; E
  /// when A is empty; none when the chain ends or runs past kMaxAncestorDepth.
  static UIElement parentElementOfUIElement(Accessibility& ax, SystemLog& log, const UIElement& e, std::string_view a,
                                            const std::optional<std::string>& wanted,
                                            const std::optional<std::string>& match);
  /// As parentElementOfUIElement, testing E first.
  static UIElement parentAndMeElementOfUIElement(Accessibility& ax, SystemLog& log, const UIElement& e,
                                                 std::string_view a, const std::optional<std::string>& wanted,
                                                 const std::optional<std::string>& match);
  /// Performs action N on E with the arguments "clickButton", "clickCount",
  /// "modifierKeys" and "pressSec". 0 on success, else the error number. A
  /// click on an element without a readable position posts nothing and
  /// answers the error of that read.
  static int performAction(Accessibility& ax, SyntheticInput& input, std::string_view action, const UIElement& e,
                           const Record& args);
  /// Sets A of E from text in the form its current value has. Text that
  /// does not read completely in that form sets nothing, with a log line.
  static void setStringValue(Accessibility& ax, SystemLog& log, std::string_view text, std::string_view a,
                             const UIElement& e);
};

/// The value of A read without consulting the names; "lineage" gives the
/// lineage text, "actions" the action names each followed by a line feed.
std::optional<AXAttributeValue> copyValueOfExistingAttribute(Accessibility& ax, std::string_view a, const UIElement& e);
/// The direct children of E whose A matches P; none when E's children cannot
/// be read.
std::optional<std::vector<UIElement>> copyElementsInChildrenByRegex(Accessibility& ax, SystemLog& log,
                                                                    const UIElement& e, std::string_view a,
                                                                    std::string_view pattern);
/// The elements the path reaches in every application `spec` names: a text
/// (name or bundle identifier), a number (a process identifier).
std::vector<UIElement> getElementFromApp(const UIElementServices& services, const ScriptValue& spec, const List& path,
                                         const UIElement& start);
/// The same for one running application.
std::vector<UIElement> getElementFromApp(const UIElementServices& services, const RunningApplication& application,
                                         const List& path, const UIElement& start);
/// The lineage, outermost ancestor first, one description a line, each
/// indented one blank more than the one before.
std::string lineageDescriptionOfUIElement(Accessibility& ax, const UIElement& e);
std::vector<std::string> lineageOfUIElement(Accessibility& ax, const UIElement& e);
/// Lineage style: an element as <role: "title"> (its description when it
/// has no title), with plain quotes.
std::optional<std::string> descriptionOfValue(Accessibility& ax, const std::optional<AXAttributeValue>& value,
                                              bool beingVerbose);
std::string stringDescriptionOfAXValue(const AXAttributeValue& value, bool beingVerbose);
/// With M containing "regex", V matches when W is found in it, else when it
/// equals W; M containing "not" inverts. No M: equality.
bool UIElementUtilities_matchString(SystemLog& log, std::string_view v, std::string_view w,
                                    const std::optional<std::string>& m);
/// Whether `pattern` is found in `text`; a pattern that does not compile
/// matches nothing and is logged the first time.
bool patternFoundInText(SystemLog& log, std::string_view pattern, std::string_view text);
/// The text a pattern is matched against: text as it stands, anything else
/// by its command-style description; none for no value.
std::optional<std::string> matchTextOfValue(Accessibility& ax, const std::optional<AXAttributeValue>& value);

}  // namespace quillet
