/*
 * Turns script text into reads, searches and actions on other applications' accessibility
 * elements, and turns their values back into text. An attribute is read in one of two ways:
 * valueOfAttribute first checks that the element lists the name, while
 * copyValueOfExistingAttribute reads at once and also answers two computed names. Climbs and child
 * searches compare through matchTextOfValue, so a script matches against the text that describe
 * builds in its command style. Failures come back as none, a null element, an empty list or an
 * error number. Only the set of bad patterns already logged outlives a call.
 */
#include "Brindle/UIElementUtilities.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "Brindle/RunningApplicationLookup.h"
#include "Library/RegexCache.h"
#include "Library/ValueReadings.h"
#include "Platform/InputState.h"
#include "Platform/SyntheticInput.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

/// How many distinct bad patterns are remembered as logged.
constexpr size_t kLoggedPatternLimit = 256;

// The format must hold exactly two double conversions, since it arrives at run time and its
// arguments are fixed here. %g keeps six significant digits, so 1234567 prints as 1.23457e+06.
std::string formatted(const char* format, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string formatted(const char* format, double a, double b, double c, double d) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// Fifteen significant digits print 0.1 as "0.1" without its binary tail, and 5.0 as "5". Equality
// tests on numeric attributes compare against exactly this text.
std::string numberText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

/// A value's own text: text itself, numbers as printed, booleans as 1 and 0.
std::string ownText(const AXAttributeValue& value) {
  if (const auto* text = value.get<std::string>()) {
    return *text;
  }
  if (const auto* number = value.get<double>()) {
    return numberText(*number);
  }
  if (const auto* flag = value.get<bool>()) {
    return *flag ? "1" : "0";
  }
  // A kind with no text of its own gives empty text, not none: a title that is itself an element
  // shows as an empty title in describe.
  return {};
}

// Null stands both for no value and for a value that is not text. The pointer reaches into
// `value`, so the caller has to keep that optional alive while using it.
const std::string* textOf(const std::optional<AXAttributeValue>& value) {
  return value ? value->get<std::string>() : nullptr;
}

/// The element's label for the lineage: its title, else its description.
std::optional<std::string> lineageLabel(Accessibility& ax, const UIElement& e) {
  // An empty title does not count as a label, so the description gets its turn; an empty
  // description, however, is accepted as it stands.
  const auto title = copyValueOfExistingAttribute(ax, "AXTitle", e);
  if (const std::string* text = textOf(title); text != nullptr && !text->empty()) {
    return *text;
  }
  const auto description = copyValueOfExistingAttribute(ax, "AXDescription", e);
  if (const std::string* text = textOf(description)) {
    return *text;
  }
  // Reached when the title is empty or not text and there is no text description. An empty title
  // thus gives <role: "">, while no title at all gives <role>. The text comes from the command
  // style, which never calls back into this function, so a title that is itself an element cannot
  // recurse.
  if (title) {
    return matchTextOfValue(ax, title);
  }
  return std::nullopt;
}

/// Describes a value; the two styles differ only for elements.
std::optional<std::string> describe(Accessibility& ax, const std::optional<AXAttributeValue>& value, bool verbose,
                                    bool lineageStyle) {
  if (!value) {
    return std::nullopt;
  }
  if (value->structureType()) {
    return stringDescriptionOfAXValue(*value, verbose);
  }
  if (const auto* list = value->get<AXAttributeValue::List>()) {
    return "<array of size " + std::to_string(list->size()) + ">";
  }
  if (const auto* element = value->get<UIElement>()) {
    // The role decides whether the element can be described at all; when it cannot be read, the
    // fixed text "<AXUIElement>" is returned, so an element always has a description.
    const AXResult role = ax.attributeValue(*element, "AXRole");
    if (role) {
      const std::string roleText = ownText(*role.value);
      if (lineageStyle) {
        const auto label = lineageLabel(ax, *element);
        return label ? "<" + roleText + ": \"" + *label + "\">" : "<" + roleText + ">";
      }
      // The command style looks the title up through the names the element offers and never falls
      // back to the description, unlike the lineage style above.
      const auto title = UIElementUtilities::valueOfAttribute(ax, "AXTitle", *element);
      if (title) {
        return "<" + roleText + ": \u201C" + ownText(*title) + "\u201D>";
      }
      return "<" + roleText + ">";
    }
    return std::string("<AXUIElement>");
  }
  return ownText(*value);
}

/// Reads `text` completely with a scanf format of `count` conversions.
template <typename... T>
bool scanned(std::string_view text, const char* format, T*... values) {
  // sscanf needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string copy(text);
  int used = -1;
  // The added %n stores how many characters were consumed and is not counted in sscanf's result.
  // It is reached only if everything before it matched, so `used` staying -1 means the format was
  // not completed.
  std::string withEnd = std::string(format) + "%n";
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int read = std::sscanf(copy.c_str(), withEnd.c_str(), values..., &used);
  if (read != static_cast<int>(sizeof...(T)) || used < 0) {
    return false;
  }
  // Only white space may follow the last conversion: "x=10 y=20 " reads, "x=10 y=20z" does not. An
  // embedded null character also fails here, because sscanf stops at it and it is not a space.
  for (size_t at = static_cast<size_t>(used); at < copy.size(); ++at) {
    if (!std::isspace(static_cast<unsigned char>(copy[at]))) {
      return false;
    }
  }
  return true;
}

bool numberFromText(std::string_view text, double& number) { return scanned(text, " %lf", &number); }

/// The climb shared by both ancestor searches.
UIElement climb(Accessibility& ax, SystemLog& log, const UIElement& e, std::string_view a,
                const std::optional<std::string>& wanted, const std::optional<std::string>& match, bool testSelf) {
  // Without an attribute there is nothing to test, so the element itself is the answer, even for
  // the search that otherwise leaves it out.
  if (a.empty()) {
    return e;
  }
  UIElement at = e;
  // Depth 0 is the element itself, so at most kMaxAncestorDepth ancestors are tested. The bound
  // ends the loop on a parent chain that cycles; a null parent ends it on an ordinary one.
  for (size_t depth = 0; at && depth <= kMaxAncestorDepth; ++depth) {
    if (depth > 0 || testSelf) {
      const auto value = UIElementUtilities::valueOfAttribute(ax, a, at);
      const auto text = matchTextOfValue(ax, value);
      // An element that lacks the attribute is passed over even when `match` contains "not",
      // because there is no text to compare. With no `wanted` the climb runs to its end and finds
      // nothing.
      if (text && wanted && UIElementUtilities_matchString(log, *text, *wanted, match)) {
        return at;
      }
    }
    at = UIElementUtilities::parentOfUIElement(ax, at);
  }
  return nullptr;
}

void postModifierKeys(SyntheticInput& input, std::string_view modifiers, bool down) {
  static constexpr std::pair<std::string_view, int> kKeys[] = {
      {"command", 55}, {"shift", 56}, {"option", 58}, {"control", 59}};
  // Words are looked for anywhere in the text, so "command+shift" and "shift, command" both post
  // keys 55 and 56, in table order. A call with `down` true must be followed by one with the same
  // text and `down` false, or the keys stay held system-wide.
  for (const auto& [word, key] : kKeys) {
    if (modifiers.find(word) != std::string_view::npos) {
      input.postKey(key, down, KeyTarget::systemWide());
    }
  }
}

// A missing key and a value that is not text both read as empty, which callers treat as the
// argument not being given.
std::string recordText(const Record& args, std::string_view key) {
  const ScriptValue* value = args.find(key);
  const std::string* text = value != nullptr ? value->textIf() : nullptr;
  return text != nullptr ? *text : std::string();
}

// Lets callers treat an attribute holding one element and one holding a list alike. Null elements
// and list entries of other kinds are dropped, so every element returned can be used without a
// further test.
std::vector<UIElement> elementsOf(const std::optional<AXAttributeValue>& value) {
  std::vector<UIElement> elements;
  if (!value) {
    return elements;
  }
  if (const auto* list = value->get<AXAttributeValue::List>()) {
    for (const AXAttributeValue& entry : *list) {
      if (const auto* element = entry.get<UIElement>(); element != nullptr && *element) {
        elements.push_back(*element);
      }
    }
  } else if (const auto* element = value->get<UIElement>(); element != nullptr && *element) {
    elements.push_back(*element);
  }
  return elements;
}

std::string pathText(const ScriptValue& item) {
  if (const std::string* text = item.textIf()) {
    return *text;
  }
  return {};
}

}  // namespace

// --- Class operations

std::optional<std::vector<std::string>> UIElementUtilities::attributeNamesOfUIElement(Accessibility& ax,
                                                                                      const UIElement& e) {
  if (!e) {
    return std::nullopt;
  }
  return ax.attributeNames(e);
}

std::optional<AXAttributeValue> UIElementUtilities::valueOfAttribute(Accessibility& ax, std::string_view a,
                                                                     const UIElement& e) {
  // This costs an extra accessibility call for each read, but a name the element does not list is
  // never asked for. The name must match exactly, including case.
  const auto names = attributeNamesOfUIElement(ax, e);
  if (!names || std::find(names->begin(), names->end(), a) == names->end()) {
    return std::nullopt;
  }
  AXResult result = ax.attributeValue(e, a);
  return std::move(result.value);
}

UIElement UIElementUtilities::parentOfUIElement(Accessibility& ax, const UIElement& e) {
  // Null covers a missing parent, an unreadable one and a value that is not an element; the climb
  // takes each of them as the top of the chain.
  const auto parent = valueOfAttribute(ax, "AXParent", e);
  const auto* element = parent ? parent->get<UIElement>() : nullptr;
  return element != nullptr ? *element : nullptr;
}

std::optional<std::string> UIElementUtilities::descriptionOfValue(Accessibility& ax,
                                                                  const std::optional<AXAttributeValue>& value,
                                                                  bool beingVerbose) {
  return describe(ax, value, beingVerbose, false);
}

std::string UIElementUtilities::stringDescriptionOfAXValue(const AXAttributeValue& value, bool beingVerbose) {
  if (const auto* point = value.get<AXPoint>()) {
    return formatted(beingVerbose ? "<AXPointValue x=%g y=%g>" : "x=%g y=%g", point->x, point->y);
  }
  if (const auto* size = value.get<AXSize>()) {
    return formatted(beingVerbose ? "<AXSizeValue w=%g h=%g>" : "w=%g h=%g", size->width, size->height);
  }
  if (const auto* rect = value.get<AXRect>()) {
    return formatted(beingVerbose ? "<AXRectValue  x=%g y=%g w=%g h=%g>" : "x=%g y=%g w=%g h=%g", rect->origin.x,
                     rect->origin.y, rect->size.width, rect->size.height);
  }
  if (const auto* range = value.get<AXRange>()) {
    char text[96];
    std::snprintf(text, sizeof text, beingVerbose ? "<AXRangeValue pos=%ld len=%ld>" : "pos=%ld len=%ld",
                  range->location, range->length);
    return text;
  }
  return "AXValue???";
}

UIElement UIElementUtilities::parentElementOfUIElement(Accessibility& ax, SystemLog& log, const UIElement& e,
                                                       std::string_view a, const std::optional<std::string>& wanted,
                                                       const std::optional<std::string>& match) {
  return climb(ax, log, e, a, wanted, match, false);
}

UIElement UIElementUtilities::parentAndMeElementOfUIElement(Accessibility& ax, SystemLog& log, const UIElement& e,
                                                            std::string_view a,
                                                            const std::optional<std::string>& wanted,
                                                            const std::optional<std::string>& match) {
  return climb(ax, log, e, a, wanted, match, true);
}

int UIElementUtilities::performAction(Accessibility& ax, SyntheticInput& input, std::string_view action,
                                      const UIElement& e, const Record& args) {
  const std::string modifiers = recordText(args, "modifierKeys");
  // Any action beginning with "click" is synthesized with the mouse and never sent to the element
  // as an accessibility action.
  if (action.starts_with("click")) {
    if (!e) {
      return static_cast<int>(AXError::invalidUIElement);
    }
    const AXResult position = ax.attributeValue(e, "AXPosition");
    // `origin` points into `position`, which therefore has to stay in scope until the click point
    // is worked out. A position that was read but is not a point answers illegalArgument, as there
    // is no read error to pass on.
    const auto* origin = position ? position.value->get<AXPoint>() : nullptr;
    if (origin == nullptr) {
      return static_cast<int>(position ? AXError::illegalArgument : position.error);
    }
    const AXResult size = ax.attributeValue(e, "AXSize");
    const auto* extent = size ? size.value->get<AXSize>() : nullptr;
    Point point{};
    if (extent != nullptr) {
      // The centre, cut to whole coordinates: an origin x of 10 with a width of 25 gives 22.5, so
      // the click lands at x 22.
      point = Point{std::trunc(origin->x + 0.5 * extent->width), std::trunc(origin->y + 0.5 * extent->height)};
    } else {
      // Without a usable size the centre is unknown, so the click goes one unit inside the origin
      // corner.
      point = Point{origin->x + 1, origin->y + 1};
    }
    const std::string button = recordText(args, "clickButton");
    const MouseButton which = button == "right"    ? MouseButton::Right
                              : button == "middle" ? MouseButton::Middle
                                                   : MouseButton::Left;
    uint32_t flags = 0;
    static constexpr std::pair<std::string_view, uint32_t> kFlags[] = {{"command", kModifierCommand},
                                                                       {"shift", kModifierShift},
                                                                       {"option", kModifierOption},
                                                                       {"control", kModifierControl}};
    // For a click the modifiers travel as flags on the button press; no modifier keys are posted
    // on this path.
    for (const auto& [word, flag] : kFlags) {
      if (modifiers.find(word) != std::string::npos) {
        flags |= flag;
      }
    }
    const ScriptValue* count = args.find("clickCount");
    const ScriptValue* press = args.find("pressSec");
    // Arguments that are missing or do not read as numbers become 0 and do not fail the action.
    const int32_t clicks = count != nullptr ? integerReading(*count).value_or(0) : 0;
    const double seconds = press != nullptr ? static_cast<double>(realReading(*press).value_or(0)) : 0.0;
    input.pressButton(which, point, clicks, flags);
    // The wait sits between press and release, so it is how long the button is held; the script's
    // value passes through boundedPressSeconds first.
    input.waitPressTime(boundedPressSeconds(seconds));
    input.releaseButton(which, point);
    return 0;
  }
  // The modifier keys go down before the action and up after it whatever its result. A return
  // added between the two posts would leave them held for the whole system.
  postModifierKeys(input, modifiers, true);
  const AXError result = e ? ax.performAction(e, action) : AXError::invalidUIElement;
  postModifierKeys(input, modifiers, false);
  return static_cast<int>(result);
}

void UIElementUtilities::setStringValue(Accessibility& ax, SystemLog& log, std::string_view text, std::string_view a,
                                        const UIElement& e) {
  if (a.empty() || !e) {
    return;
  }
  // The present value is read only to learn its kind, which decides how the text is parsed. An
  // attribute that cannot be read is therefore left alone, without a log line.
  const AXResult current = ax.attributeValue(e, a);
  if (!current) {
    return;
  }
  const AXAttributeValue* value = &*current.value;
  bool wasList = false;
  // A list takes its form from its first entry; an empty one offers no form, so nothing is set.
  if (const auto* list = value->get<AXAttributeValue::List>()) {
    if (list->empty()) {
      return;
    }
    value = &list->front();
    wasList = true;
  }
  const auto unreadable = [&](std::string_view form) {
    log.write("UI element value : \"" + std::string(text) + "\" does not read as " + std::string(form) + " for \"" +
              std::string(a) + "\"; nothing set");
  };
  std::optional<AXAttributeValue> next;
  if (value->is<AXPoint>()) {
    AXPoint point;
    // Only the plain form is accepted, the one stringDescriptionOfAXValue writes when not verbose:
    // "x=10 y=20" reads, "<AXPointValue x=10 y=20>" does not.
    if (!scanned(text, "x=%lg y=%lg", &point.x, &point.y)) {
      return unreadable("x=%g y=%g");
    }
    next = point;
  } else if (value->is<AXSize>()) {
    AXSize size;
    if (!scanned(text, "w=%lg h=%lg", &size.width, &size.height)) {
      return unreadable("w=%g h=%g");
    }
    next = size;
  } else if (value->is<AXRect>()) {
    AXRect rect;
    if (!scanned(text, "x=%lg y=%lg w=%lg h=%lg", &rect.origin.x, &rect.origin.y, &rect.size.width,
                 &rect.size.height)) {
      return unreadable("x=%g y=%g w=%g h=%g");
    }
    next = rect;
  } else if (value->is<AXRange>()) {
    AXRange range;
    if (!scanned(text, "pos=%ld len=%ld", &range.location, &range.length)) {
      return unreadable("pos=%ld len=%ld");
    }
    // A list of ranges has to be written back as a list, so one range is wrapped again. The whole
    // list is replaced: three ranges set from "pos=3 len=5" become one.
    next = wasList ? AXAttributeValue(AXAttributeValue::List{AXAttributeValue(range)}) : AXAttributeValue(range);
  } else if (value->is<std::string>()) {
    next = AXAttributeValue(std::string(text));
  } else if (value->is<double>() || value->is<bool>()) {
    double number = 0;
    // Booleans are parsed as numbers too: "0" gives false, "1" or "2" gives true, and the word
    // "true" is logged as unreadable.
    if (!numberFromText(text, number)) {
      return unreadable("a number");
    }
    if (value->is<bool>()) {
      next.emplace(number != 0);
    } else {
      next.emplace(number);
    }
  } else {
    return;
  }
  (void)ax.setAttributeValue(e, a, *next);
}

// --- Plain functions

std::optional<AXAttributeValue> copyValueOfExistingAttribute(Accessibility& ax, std::string_view a,
                                                             const UIElement& e) {
  if (a.empty() || !e) {
    return std::nullopt;
  }
  // The computed names are answered before the element is asked, so they would hide real
  // attributes called "lineage" or "actions".
  if (a == "lineage") {
    return AXAttributeValue(lineageDescriptionOfUIElement(ax, e));
  }
  if (a == "actions") {
    const auto names = ax.actionNames(e);
    if (!names) {
      return std::nullopt;
    }
    std::string text;
    for (const std::string& name : *names) {
      // Each name ends with a line feed, the last included. An element without actions gives empty
      // text, whereas none means the names could not be read.
      text += name + "\n";
    }
    return AXAttributeValue(std::move(text));
  }
  AXResult result = ax.attributeValue(e, a);
  return std::move(result.value);
}

std::optional<std::vector<UIElement>> copyElementsInChildrenByRegex(Accessibility& ax, SystemLog& log,
                                                                    const UIElement& e, std::string_view a,
                                                                    std::string_view pattern) {
  if (!e) {
    return std::nullopt;
  }
  AXResult children = ax.attributeValue(e, "AXChildren");
  if (!children) {
    return std::nullopt;
  }
  std::vector<UIElement> found;
  for (const UIElement& child : elementsOf(children.value)) {
    const auto text = matchTextOfValue(ax, copyValueOfExistingAttribute(ax, a, child));
    // A child without the attribute is skipped before the pattern is tried, so even a pattern that
    // matches anything does not select it.
    if (text && patternFoundInText(log, pattern, *text)) {
      found.push_back(child);
    }
  }
  return found;
}

std::vector<UIElement> getElementFromApp(const UIElementServices& services, const ScriptValue& spec, const List& path,
                                         const UIElement& start) {
  std::vector<RunningApplication> applications;
  // Text is tested first, so the text "123" is looked up as a name and only a real number is taken
  // as a process identifier. A specification of any other kind names no application and gives an
  // empty result.
  if (const std::string* text = spec.textIf()) {
    applications = runningApplicationsWithNameOrBundleIdentifier(services.workspace.runningApplications(), *text);
  } else if (const auto pid = integerReading(spec); pid && spec.isNumber()) {
    RunningApplication application;
    // The process identifier is the only field the overload below uses, so the rest can stay at
    // their defaults.
    application.processIdentifier = *pid;
    applications.push_back(application);
  }
  std::vector<UIElement> result;
  for (const RunningApplication& application : applications) {
    std::vector<UIElement> reached = getElementFromApp(services, application, path, start);
    result.insert(result.end(), reached.begin(), reached.end());
  }
  return result;
}

std::vector<UIElement> getElementFromApp(const UIElementServices& services, const RunningApplication& application,
                                         const List& path, const UIElement& start) {
  Accessibility& ax = services.accessibility;
  std::vector<UIElement> current;
  // A given start element takes the place of the application's root, and the application is then
  // not consulted.
  if (start) {
    current.push_back(start);
  } else if (UIElement root = ax.applicationElement(application.processIdentifier)) {
    current.push_back(std::move(root));
  } else {
    return {};
  }
  // The path is read as attribute and pattern pairs. {"AXWindows", p, "AXTitle", "^OK$"} first
  // takes all windows, then those direct children of the windows whose title is OK; p plays no
  // part, as the first step does not filter. Comparing pair + 1 ignores an odd last item and, for
  // an empty path, returns the starting element without any unsigned underflow.
  for (size_t pair = 0; pair + 1 < path.size(); pair += 2) {
    const std::string a = pathText(path[pair]);
    const std::string pattern = pathText(path[pair + 1]);
    std::vector<UIElement> next;
    if (pair == 0) {
      // The reserved names count only in the first pair; further on they are ordinary attribute
      // names. This one keeps the start element and so fails without one, while the next two
      // replace the current set with a stored element, whichever application is being searched.
      if (a == kCreatedWindow) {
        if (!start) {
          return {};
        }
        next = current;
      } else if (a == kAXEl) {
        if (services.refs.hadleAXNotificationElementRef) {
          next.push_back(services.refs.hadleAXNotificationElementRef);
        }
      } else if (a == kUIEl) {
        if (services.refs.targetUIElementRef) {
          next.push_back(services.refs.targetUIElementRef);
        }
      } else {
        // Results are appended in the order of `current`, here and in the later steps. That order
        // matters, because UIEl/SetE makes the first element found its target.
        for (const UIElement& x : current) {
          const std::vector<UIElement> values = elementsOf(UIElementUtilities::valueOfAttribute(ax, a, x));
          next.insert(next.end(), values.begin(), values.end());
        }
      }
    } else {
      for (const UIElement& x : current) {
        // Unreadable children count like children without a match: this branch adds nothing and
        // the others go on.
        if (auto children = copyElementsInChildrenByRegex(ax, services.log, x, a, pattern)) {
          next.insert(next.end(), children->begin(), children->end());
        }
      }
    }
    current = std::move(next);
    if (current.empty()) {
      break;
    }
  }
  return current;
}

std::vector<std::string> lineageOfUIElement(Accessibility& ax, const UIElement& e) {
  // Collected from E upwards, bounded, then turned outermost first.
  std::vector<std::string> lineage;
  UIElement at = e;
  for (size_t depth = 0; at && depth <= kMaxAncestorDepth; ++depth) {
    // Unqualified, this is the free function and so the lineage style; inside a member of
    // UIElementUtilities the same name would mean the command style.
    lineage.push_back(descriptionOfValue(ax, AXAttributeValue(at), false).value_or(std::string()));
    const auto parent = copyValueOfExistingAttribute(ax, "AXParent", at);
    const auto* element = parent ? parent->get<UIElement>() : nullptr;
    at = element != nullptr ? *element : nullptr;
  }
  std::reverse(lineage.begin(), lineage.end());
  return lineage;
}

std::string lineageDescriptionOfUIElement(Accessibility& ax, const UIElement& e) {
  std::string text;
  std::string indent;
  // The indent grows after each line, so the outermost ancestor has none and the element itself,
  // last, has one blank per ancestor: with two ancestors it is indented by two.
  for (const std::string& line : lineageOfUIElement(ax, e)) {
    text += indent + line + "\n";
    indent += " ";
  }
  return text;
}

std::optional<std::string> descriptionOfValue(Accessibility& ax, const std::optional<AXAttributeValue>& value,
                                              bool beingVerbose) {
  return describe(ax, value, beingVerbose, true);
}

std::string stringDescriptionOfAXValue(const AXAttributeValue& value, bool beingVerbose) {
  return UIElementUtilities::stringDescriptionOfAXValue(value, beingVerbose);
}

bool patternFoundInText(SystemLog& log, std::string_view pattern, std::string_view text) {
  const regex::Outcome<bool> found = regex::isMatched(pattern, text);
  if (found) {
    return found.value;
  }
  // The set is shared by all callers and threads, hence the lock, which is taken only for patterns
  // that fail. The log is written while it is held, so the log must not call back into this
  // function.
  static std::mutex guard;
  static std::set<std::string> logged;
  const std::lock_guard<std::mutex> lock(guard);
  // The size is tested before inserting, so the set stops growing at kLoggedPatternLimit; after
  // that, further bad patterns still match nothing but are no longer logged. `second` is true only
  // for a pattern not seen before.
  if (logged.size() < kLoggedPatternLimit && logged.insert(std::string(pattern)).second) {
    log.write("UI element search : pattern \"" + std::string(pattern) + "\" does not compile (" +
              found.error.value_or("") + "); it matches nothing");
  }
  return false;
}

bool UIElementUtilities_matchString(SystemLog& log, std::string_view v, std::string_view w,
                                    const std::optional<std::string>& m) {
  if (!m) {
    return v == w;
  }
  // `w` is the pattern and `v` the text searched. With "not regex", the value "OK" and the pattern
  // "^O", the pattern is found and the answer is false. A pattern that does not compile counts as
  // not found, so together with "not" it answers true.
  const bool matched = m->find("regex") != std::string::npos ? patternFoundInText(log, w, v) : v == w;
  return m->find("not") != std::string::npos ? !matched : matched;
}

std::optional<std::string> matchTextOfValue(Accessibility& ax, const std::optional<AXAttributeValue>& value) {
  if (const std::string* text = textOf(value)) {
    return *text;
  }
  // The qualified call selects the command style; the free function of the same name would give
  // lineage text, with other quotes and labels, and change what patterns match.
  return UIElementUtilities::descriptionOfValue(ax, value, false);
}

}  // namespace quillet
