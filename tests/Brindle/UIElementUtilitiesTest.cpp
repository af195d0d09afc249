// The element-tree functions on a sim model: attribute reads and the
// pseudo-attributes, value descriptions in both styles, children and path
// searches, ancestor searches, actions and clicks, setting from text.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/UIElementUtilities.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using U = UIElementUtilities;

// Builds one small element tree that the tests search, describe, click and set. The application
// with process 101 holds the window "Untitled"; the window holds two buttons and a group, and the
// group holds a text field without a title. The same application is entered in the sim workspace,
// so a search can start from its name or process number. Tests reach the functions either with ax_
// and the other sims directly or through services(), and then read results back from the tree,
// input_.events or log_.
class UIElementUtilitiesTest : public ::testing::Test {
 protected:
  // Each addElement call needs the parent made before it, so the tree is built from the top down.
  // The order of the calls is also the order in which the tests expect children: "OK" comes before
  // "Cancel OK Now" in the results.
  UIElementUtilitiesTest() {
    app_ = ax_.addApplication(101, "TextEdit");
    RunningApplication running;
    // The process number ties this workspace entry to the element tree added above; both must say
    // 101.
    running.processIdentifier = 101;
    running.localizedName = "TextEdit";
    running.bundlePath = "/usr/share/applications/TextEdit.desktop";
    workspace_.applications = {running};
    window_ = ax_.addElement(app_, "AXWindow", "Untitled");
    ok_ = ax_.addElement(window_, "AXButton", "OK");
    // The title contains "OK" without being equal to it, which tells an unanchored pattern from
    // "^OK$".
    okNow_ = ax_.addElement(window_, "AXButton", "Cancel OK Now");
    // Contains the window's title as a part, so that a whole-text comparison with "Untitled" and
    // an unanchored pattern give different answers for this group.
    group_ = ax_.addElement(window_, "AXGroup", "Untitled part");
    // Has no title on purpose: title() gives "-" for it, and its description is the bare role.
    field_ = ax_.addElement(group_, "AXTextField");
  }

  // Gives "-" when the title is absent or is not text, so an element without a title still takes a
  // place in the lists compared. A title that is present but empty comes back as an empty string.
  std::string title(const UIElement& e) {
    const auto value = copyValueOfExistingAttribute(ax_, "AXTitle", e);
    return value && value->get<std::string>() ? *value->get<std::string>() : std::string("-");
  }
  std::vector<std::string> titles(const std::vector<UIElement>& elements) {
    std::vector<std::string> found;
    for (const UIElement& e : elements) {
      found.push_back(title(e));
    }
    return found;
  }
  // Runs a path search from an application named by spec, either a name or a process number. The
  // entries are read in pairs of attribute and pattern. The start element matters for paths that
  // begin with "CreatedWindow" and is null by default.
  std::vector<UIElement> path(const ScriptValue& spec, std::vector<std::string> entries,
                              const UIElement& start = nullptr) {
    List items;
    for (auto& entry : entries) {
      items.emplace_back(entry);
    }
    return getElementFromApp(services(), spec, items, start);
  }
  // Made anew for each search, so a change to refs_ or to the workspace between two calls is seen
  // by the second.
  UIElementServices services() { return UIElementServices{ax_, workspace_, input_, log_, refs_}; }

  // Must stay above ax_, which is constructed from it: members are initialised in the order they
  // are declared and destroyed in reverse.
  sim::SimRunLoop loop_;
  sim::SimAccessibility ax_{loop_};
  sim::SimWorkspace workspace_;
  sim::SimSyntheticInput input_;
  sim::SimSystemLog log_;
  UIElementRefs refs_;
  UIElement app_, window_, ok_, okNow_, group_, field_;
};

TEST_F(UIElementUtilitiesTest, ChildrenSearchFindsThePatternAnywhereAndOnlyAmongDirectChildren) {
  struct Case {
    std::string attribute;
    std::string pattern;
    std::vector<std::string> found;
  };
  // The pattern is searched for inside the value, so "OK" finds both buttons and "^OK$" just one.
  // An attribute that no child has finds nothing even with ".*", because there is no value to
  // match. A pattern that does not compile also finds nothing.
  const Case cases[] = {
      {"AXTitle", "OK", {"OK", "Cancel OK Now"}},
      {"AXTitle", "^OK$", {"OK"}},
      {"AXRole", "AXButton", {"OK", "Cancel OK Now"}},
      {"AXTitle", "Nothing", {}},
      {"AXNoSuchAttribute", ".*", {}},
      {"AXTitle", "(unclosed", {}},
  };
  for (const Case& c : cases) {
    const auto found = copyElementsInChildrenByRegex(ax_, log_, window_, c.attribute, c.pattern);
    // Finding nothing is an empty list, not an absent one, even for the unknown attribute and the
    // broken pattern.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(titles(*found), c.found) << c.attribute << " " << c.pattern;
  }
  // Counts over the whole loop: one row has a broken pattern, and the rows that merely find
  // nothing add no such line.
  EXPECT_EQ(log_.linesContaining("does not compile").size(), 1U);
  copyElementsInChildrenByRegex(ax_, log_, window_, "AXTitle", "(unclosed");
  EXPECT_EQ(log_.linesContaining("does not compile").size(), 1U) << "a bad pattern is logged once";
}

TEST_F(UIElementUtilitiesTest, AValueThatIsNotTextIsMatchedThroughItsDescription) {
  // The text matched is the short form "x=10 y=20", not the verbose one in angle brackets; the
  // anchors in the pattern would fail on the verbose form.
  ax_.setAttribute(ok_, "AXPosition", AXPoint{10, 20});
  // A whole number reads as "5" without a decimal part, so "^5$" matches the stored 5.0.
  ax_.setAttribute(okNow_, "AXValue", 5.0);
  EXPECT_THAT(titles(*copyElementsInChildrenByRegex(ax_, log_, window_, "AXPosition", "^x=10 y=20$")),
              ElementsAre("OK"));
  EXPECT_THAT(titles(*copyElementsInChildrenByRegex(ax_, log_, window_, "AXValue", "^5$")),
              ElementsAre("Cancel OK Now"));
}

TEST_F(UIElementUtilitiesTest, PathSearchCases) {
  struct Case {
    std::vector<std::string> path;
    std::vector<std::string> found;
  };
  // The first pair picks the starting elements and its pattern has no effect: "anything" still
  // gives the window. Each later pair filters the children of what was found so far. A last
  // attribute without a pattern is dropped, so {"AXWindows"} alone is like an empty path and gives
  // the application itself. "CreatedWindow" gives nothing here because no start element is passed,
  // and a step that finds nothing leaves the following step nothing to search.
  const Case cases[] = {
      {{"AXWindows", "anything"}, {"Untitled"}},
      {{"AXWindows", "", "AXTitle", "Untitled"}, {"Untitled part"}},
      {{"AXWindows", "", "AXRole", "AXButton"}, {"OK", "Cancel OK Now"}},
      {{"AXWindows", "", "AXRole", "AXButton", "AXTitle"}, {"OK", "Cancel OK Now"}},
      {{}, {"TextEdit"}},
      {{"AXWindows"}, {"TextEdit"}},
      {{"CreatedWindow", ""}, {}},
      {{"AXWindows", "", "AXRole", "AXNothing", "AXTitle", "x"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(titles(path(ScriptValue("TextEdit"), c.path)), c.found) << ::testing::PrintToString(c.path);
  }
}

TEST_F(UIElementUtilitiesTest, PathSearchStartsFromWhatTheFirstStepNames) {
  // With "CreatedWindow" the search begins at the element passed in, so the buttons are looked for
  // among the children of window_.
  EXPECT_THAT(titles(path(ScriptValue("TextEdit"), {"CreatedWindow", "", "AXRole", "AXButton"}, window_)),
              ElementsAre("OK", "Cancel OK Now"));
  // "AXEl" stands for an element held in refs_, which is still unset here, so the search has
  // nowhere to begin.
  EXPECT_THAT(path(ScriptValue("TextEdit"), {"AXEl", "", "AXRole", "AXTextField"}), IsEmpty());
  // Once set, the group is the starting point and its one child, the field without a title, is
  // found as "-".
  refs_.hadleAXNotificationElementRef = group_;
  EXPECT_EQ(ax_.performedActions(group_).size(), 0U);
  EXPECT_THAT(titles(path(ScriptValue("TextEdit"), {"AXEl", "", "AXRole", "AXTextField"})), ElementsAre("-"));
  // The other reference stays on group_, which has no child titled "OK"; the match below therefore
  // shows that "UIEl" reads this one.
  refs_.targetUIElementRef = window_;
  EXPECT_THAT(titles(path(ScriptValue("TextEdit"), {"UIEl", "", "AXTitle", "^OK$"})), ElementsAre("OK"));
}

TEST_F(UIElementUtilitiesTest, ApplicationsByNameBothInOrderByPidOrNone) {
  // A second application with the same name needs both an element tree and a workspace entry, like
  // the one in the fixture.
  const UIElement second = ax_.addApplication(202, "TextEdit");
  ax_.addElement(second, "AXWindow", "Second");
  RunningApplication other;
  other.processIdentifier = 202;
  other.localizedName = "TextEdit";
  // Appended after process 101, which gives the order "Untitled", "Second" expected below.
  workspace_.applications.push_back(other);
  EXPECT_THAT(titles(path(ScriptValue("TextEdit"), {"AXWindows", ""})), ElementsAre("Untitled", "Second"));
  // A number is taken as a process number, so it picks one of two applications that share a name.
  EXPECT_THAT(titles(path(ScriptValue::int32(202), {"AXWindows", ""})), ElementsAre("Second"));
  EXPECT_THAT(path(ScriptValue("Nothing"), {"AXWindows", ""}), IsEmpty());
  // An empty path gives the application itself when there is one, so the empty result here means
  // that no application was found. The list in the next check is neither a name nor a number and
  // finds none either.
  EXPECT_THAT(path(ScriptValue::int32(999), {}), IsEmpty());
  EXPECT_THAT(path(ScriptValue(List{}), {}), IsEmpty());
}

TEST_F(UIElementUtilitiesTest, DescriptionsInBothStyles) {
  struct Case {
    AXAttributeValue value;
    // The form expected when the last argument is false; setStringValue reads points, sizes,
    // rectangles and ranges in this same form.
    std::string command;
    std::string verbose;
  };
  // Geometry differs between the styles, while the other rows read the same in both. A list is
  // described by its size alone, a true boolean as "1", and 5.0 as "5". The two spaces after
  // AXRectValue are part of the expected text.
  const Case cases[] = {
      {AXPoint{100.5, 2}, "x=100.5 y=2", "<AXPointValue x=100.5 y=2>"},
      {AXSize{21, 21}, "w=21 h=21", "<AXSizeValue w=21 h=21>"},
      {AXRect{{1, 2}, {3, 4}}, "x=1 y=2 w=3 h=4", "<AXRectValue  x=1 y=2 w=3 h=4>"},
      {AXRange{3, 7}, "pos=3 len=7", "<AXRangeValue pos=3 len=7>"},
      {AXErrorValue{}, "AXValue???", "AXValue???"},
      {AXAttributeValue::List{AXAttributeValue("a"), AXAttributeValue(2.0)}, "<array of size 2>", "<array of size 2>"},
      {AXAttributeValue("text"), "text", "text"},
      {AXAttributeValue(5.0), "5", "5"},
      {AXAttributeValue(true), "1", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U::descriptionOfValue(ax_, c.value, false), c.command);
    EXPECT_EQ(U::descriptionOfValue(ax_, c.value, true), c.verbose);
  }
  // The class's function puts a title in curly quotes, the free function in straight ones; the
  // other descriptions here do not depend on which is called.
  EXPECT_EQ(U::descriptionOfValue(ax_, AXAttributeValue(ok_), false), "<AXButton: \u201COK\u201D>");
  EXPECT_EQ(descriptionOfValue(ax_, AXAttributeValue(ok_), false), "<AXButton: \"OK\">");
  // With neither title nor description there is just the role; once AXDescription is set below, it
  // takes the place of the absent title.
  EXPECT_EQ(U::descriptionOfValue(ax_, AXAttributeValue(field_), false), "<AXTextField>");
  ax_.setAttribute(field_, "AXDescription", AXAttributeValue("Search"));
  EXPECT_EQ(descriptionOfValue(ax_, AXAttributeValue(field_), false), "<AXTextField: \"Search\">");
  // A title that is present but empty is still shown, as a pair of empty quotes, unlike the absent
  // title of field_.
  ax_.setAttribute(group_, "AXTitle", AXAttributeValue(""));
  EXPECT_EQ(descriptionOfValue(ax_, AXAttributeValue(group_), false), "<AXGroup: \"\">");
  EXPECT_EQ(U::descriptionOfValue(ax_, std::nullopt, false), std::nullopt);
  // The handle outlives the element, so its role can no longer be read and a general text is given
  // instead.
  ax_.removeElement(okNow_);
  EXPECT_EQ(U::descriptionOfValue(ax_, AXAttributeValue(okNow_), false), "<AXUIElement>") << "a vanished element";
}

TEST_F(UIElementUtilitiesTest, LineageAndActionsPseudoAttributes) {
  // The text runs from the application down to the element itself, one line each, indented by one
  // more space per level and closed by a line break.
  const auto lineage = copyValueOfExistingAttribute(ax_, "lineage", ok_);
  ASSERT_TRUE(lineage && lineage->get<std::string>());
  EXPECT_EQ(*lineage->get<std::string>(),
            "<AXApplication: \"TextEdit\">\n <AXWindow: \"Untitled\">\n  <AXButton: \"OK\">\n");
  // The names come back in the order they were added, each followed by a line break, the last one
  // too.
  ax_.addAction(ok_, "AXPress");
  ax_.addAction(ok_, "AXShowMenu");
  const auto actions = copyValueOfExistingAttribute(ax_, "actions", ok_);
  ASSERT_TRUE(actions && actions->get<std::string>());
  EXPECT_EQ(*actions->get<std::string>(), "AXPress\nAXShowMenu\n");
  EXPECT_FALSE(copyValueOfExistingAttribute(ax_, "", ok_));
  EXPECT_FALSE(U::valueOfAttribute(ax_, "lineage", ok_)) << "the pseudo-attributes are not among the names";
}

TEST_F(UIElementUtilitiesTest, AncestorSearches) {
  // Makes the chain of ancestors app_, window_, group_, field_, deep, so that a search from deep
  // passes an element without a title first.
  const UIElement deep = ax_.addElement(field_, "AXStaticText", "Label");
  struct Case {
    bool andSelf;
    UIElement from;
    std::string attribute;
    std::optional<std::string> wanted;
    // Words that change the comparison: "regex" searches with a pattern, "not" accepts the first
    // element that differs, and none compares the whole text.
    std::optional<std::string> match;
    UIElement expected;
  };
  // An empty attribute returns the starting element itself from both functions. With "not", an
  // element lacking the attribute is passed over: from deep, field_ has no title, so group_ is the
  // answer, as "Untitled part" is not equal to "Untitled". From group_, the window's title is
  // equal and is skipped, which leaves app_. A pattern that does not compile finds no ancestor.
  const std::vector<Case> cases = {
      {false, deep, "", "x", std::nullopt, deep},
      {true, deep, "", "x", std::nullopt, deep},
      {false, deep, "AXRole", "AXWindow", std::nullopt, window_},
      {false, deep, "AXRole", "AXStaticText", std::nullopt, nullptr},
      {true, deep, "AXRole", "AXStaticText", std::nullopt, deep},
      {false, deep, "AXRole", "^AXGroup$", std::string("regex not"), field_},
      {false, field_, "AXRole", "^AXGroup$", std::string("regex not"), window_},
      {false, deep, "AXTitle", "^Untitled$", std::string("regex"), window_},
      {false, deep, "AXTitle", "Untitled", std::string("not"), group_},
      {false, group_, "AXTitle", "Untitled", std::string("not"), app_},
      {false, deep, "AXRole", "AXNothing", std::nullopt, nullptr},
      {false, deep, "AXRole", "(bad", std::string("regex"), nullptr},
  };
  for (const Case& c : cases) {
    const UIElement found = c.andSelf
                                ? U::parentAndMeElementOfUIElement(ax_, log_, c.from, c.attribute, c.wanted, c.match)
                                : U::parentElementOfUIElement(ax_, log_, c.from, c.attribute, c.wanted, c.match);
    // Rows that expect no ancestor rely on sameElement taking two null elements as the same.
    EXPECT_TRUE(sameElement(found, c.expected)) << c.attribute << " " << c.wanted.value_or("") << " "
                                                << c.match.value_or("") << ": " << (found ? title(found) : "none");
  }
}

TEST_F(UIElementUtilitiesTest, AParentChainThatCyclesEnds) {
  // Closes a loop: the window's parent is now the field, whose chain leads through the group back
  // to the window.
  ax_.setParent(window_, field_);
  // No element has this role, so the search cannot end by a match; it has to give up by itself and
  // return null.
  EXPECT_FALSE(U::parentElementOfUIElement(ax_, log_, field_, "AXRole", std::string("AXNothing"), std::nullopt));
  EXPECT_LE(lineageOfUIElement(ax_, field_).size(), kMaxAncestorDepth + 1);
}

TEST_F(UIElementUtilitiesTest, ClicksAtTheCentreOrJustInsideThePosition) {
  struct Case {
    std::optional<AXPoint> position;
    std::optional<AXSize> size;
    Record args;
    std::vector<std::string> events;
    int result;
  };
  // With a size, the click lands at the position plus half the size rounded down: 100 + 21/2 gives
  // 110, not 110.5. Without a size it lands one unit inside the position, 100.5 + 1 = 101.5. An
  // empty record means the left button, count 0, no flags and no wait. "Right" with a capital is
  // not recognised and falls back to left. Without a position nothing is sent and an error code is
  // returned.
  const std::vector<Case> cases = {
      {AXPoint{100, 200},
       AXSize{21, 21},
       {},
       {"press left 110,210 count 0 flags 0x0", "wait 0", "release left 110,210"},
       0},
      {AXPoint{100.5, 200.5},
       std::nullopt,
       {},
       {"press left 101.5,201.5 count 0 flags 0x0", "wait 0", "release left 101.5,201.5"},
       0},
      {AXPoint{0, 0},
       AXSize{10, 10},
       test::textRecord({{"clickButton", ScriptValue("right")},
                         {"clickCount", ScriptValue::int32(2)},
                         {"modifierKeys", ScriptValue("shift command")},
                         {"pressSec", ScriptValue::real(0.25)}}),
       {"press right 5,5 count 2 flags 0x6", "wait 0.25", "release right 5,5"},
       0},
      {AXPoint{0, 0},
       AXSize{10, 10},
       test::textRecord({{"clickButton", ScriptValue("middle")}}),
       {"press middle 5,5 count 0 flags 0x0", "wait 0", "release middle 5,5"},
       0},
      {AXPoint{0, 0},
       AXSize{10, 10},
       test::textRecord({{"clickButton", ScriptValue("Right")}}),
       {"press left 5,5 count 0 flags 0x0", "wait 0", "release left 5,5"},
       0},
      {std::nullopt, std::nullopt, {}, {}, static_cast<int>(AXError::attributeUnsupported)},
  };
  for (const Case& c : cases) {
    input_.events.clear();
    // The rows share one button, so a position or size from the row before must go first; the rows
    // without them depend on it.
    ax_.removeAttribute(ok_, "AXPosition");
    ax_.removeAttribute(ok_, "AXSize");
    if (c.position) ax_.setAttribute(ok_, "AXPosition", *c.position);
    if (c.size) ax_.setAttribute(ok_, "AXSize", *c.size);
    // A name such as "clickTwice" is handled as a click, but it does not set the count: that comes
    // from clickCount and is 0 in the rows without it.
    EXPECT_EQ(U::performAction(ax_, input_, "clickTwice", ok_, c.args), c.result);
    EXPECT_EQ(input_.events, c.events);
  }
  EXPECT_EQ(U::performAction(ax_, input_, "click", nullptr, {}), static_cast<int>(AXError::invalidUIElement));
}

TEST_F(UIElementUtilitiesTest, AnActionIsBracketedByTheModifierKeysInTheirOrder) {
  ax_.addAction(ok_, "AXPress");
  // The four keys go down before they go up, and they are released in the same order as they were
  // pressed, 55 first, not in reverse.
  EXPECT_EQ(U::performAction(ax_, input_, "AXPress", ok_,
                             test::textRecord({{"modifierKeys", ScriptValue("control shift command option")}})),
            0);
  EXPECT_THAT(input_.events, ElementsAre("key down 55", "key down 56", "key down 58", "key down 59", "key up 55",
                                         "key up 56", "key up 58", "key up 59"));
  EXPECT_THAT(ax_.performedActions(ok_), ElementsAre("AXPress"));
  // Cleared so that the empty list below speaks for the next action alone; that action still
  // succeeds, and the unknown word is just ignored.
  input_.events.clear();
  EXPECT_EQ(U::performAction(ax_, input_, "AXPress", ok_, test::textRecord({{"modifierKeys", ScriptValue("Command")}})),
            0);
  EXPECT_THAT(input_.events, IsEmpty()) << "the words are case-sensitive";
  // The button was never given this action, so the error of the element tree comes back as the
  // result.
  EXPECT_EQ(U::performAction(ax_, input_, "AXCancel", ok_, {}), static_cast<int>(AXError::actionUnsupported));
  EXPECT_EQ(U::performAction(ax_, input_, "AXPress", nullptr, {}), static_cast<int>(AXError::invalidUIElement));
}

TEST_F(UIElementUtilitiesTest, SettingFromTextByTheKindOfTheCurrentValue) {
  struct Case {
    // The kind of this value decides how the text is read.
    AXAttributeValue current;
    std::string text;
    std::optional<AXAttributeValue> expected;  // none: unchanged
  };
  // The whole text must fit the form: a missing part, trailing text or a word in place of a number
  // leaves the value as it was. A list with a range in it takes the text of a range and becomes a
  // list with the new range. Text is stored as given, "1" makes a boolean true, and an element
  // cannot be set from text.
  const std::vector<Case> cases = {
      {AXPoint{1, 1}, "x=10 y=20", AXPoint{10, 20}},
      {AXPoint{1, 1}, "x=10", std::nullopt},
      {AXPoint{1, 1}, "x=10 y=20 z", std::nullopt},
      {AXSize{1, 1}, "w=3.5 h=4", AXSize{3.5, 4}},
      {AXRect{{1, 1}, {1, 1}}, "x=1 y=2 w=3 h=4", AXRect{{1, 2}, {3, 4}}},
      {AXRange{0, 0}, "pos=3 len=4", AXRange{3, 4}},
      {AXRange{0, 0}, "pos=3 len=x", std::nullopt},
      {AXAttributeValue::List{AXAttributeValue(AXRange{0, 0})}, "pos=5 len=1",
       AXAttributeValue::List{AXAttributeValue(AXRange{5, 1})}},
      {AXAttributeValue("old"), "new text", AXAttributeValue("new text")},
      {AXAttributeValue(1.0), "5", AXAttributeValue(5.0)},
      {AXAttributeValue(1.0), "five", std::nullopt},
      {AXAttributeValue(false), "1", AXAttributeValue(true)},
      {AXAttributeValue(ok_), "x", std::nullopt},
  };
  for (const Case& c : cases) {
    ax_.setAttribute(field_, "AXThing", c.current, true);
    U::setStringValue(ax_, log_, c.text, "AXThing", field_);
    const auto now = copyValueOfExistingAttribute(ax_, "AXThing", field_);
    ASSERT_TRUE(now);
    const AXAttributeValue& expected = c.expected ? *c.expected : c.current;
    EXPECT_EQ(U::descriptionOfValue(ax_, now, true), U::descriptionOfValue(ax_, expected, true)) << c.text;
    // Lists are described by size alone, so the comparison above cannot tell the new range from
    // the old; the location is checked directly.
    if (const auto* list = now->get<AXAttributeValue::List>()) {
      EXPECT_EQ(list->front().get<AXRange>()->location, 5);
    }
  }
  // Five rows leave the value unchanged but four lines are logged, so not every refusal writes
  // this line.
  EXPECT_EQ(log_.linesContaining("nothing set").size(), 4U);
  // An attribute the element lacks and an empty name are both passed over without a log line, so
  // the count stays at 4.
  U::setStringValue(ax_, log_, "x=1 y=1", "AXNoSuch", field_);
  U::setStringValue(ax_, log_, "x=1 y=1", "", field_);
  EXPECT_EQ(log_.linesContaining("nothing set").size(), 4U);
}

TEST_F(UIElementUtilitiesTest, AWideTreeFinishes) {
  const UIElement big = ax_.addElement(app_, "AXWindow", "Big");
  // The one match is the last of 50000 siblings, so the search has to read every title under this
  // window before it can answer.
  for (int i = 0; i < 50000; ++i) {
    ax_.addElement(big, "AXCell", i == 49999 ? "last" : "cell");
  }
  EXPECT_THAT(titles(path(ScriptValue("TextEdit"), {"AXWindows", "", "AXTitle", "^last$"})), ElementsAre("last"));
}

}  // namespace
}  // namespace quillet
