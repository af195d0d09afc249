// The "AX…" names of roles, actions and notifications against AT-SPI's.
#include <gtest/gtest.h>

#include "Library/AccessibilityVocabulary.h"

namespace quillet {
namespace {

// A role goes in as its AT-SPI name plus a multi-line flag, and a pair of AX names comes out. An
// empty second string in the pair means that the first name says it all, while "password text" and
// "dialog" need both to be told apart from a plain field or window.
TEST(AccessibilityVocabularyTest, RolesMapAsTheTableSays) {
  struct Case {
    const char* atspi;
    // Decides between two names only for "text" and "entry": false gives AXTextField, true gives
    // AXTextArea. "push button" is listed with both values to show that the flag leaves its name
    // alone.
    bool multiLine;
    AXRoleNames expected;
  };
  const Case cases[] = {
      {"push button", false, {"AXButton", ""}},
      {"text", false, {"AXTextField", ""}},
      {"entry", false, {"AXTextField", ""}},
      {"password text", false, {"AXTextField", "AXSecureTextField"}},
      {"text", true, {"AXTextArea", ""}},
      {"entry", true, {"AXTextArea", ""}},
      {"frame", false, {"AXWindow", ""}},
      {"window", false, {"AXWindow", ""}},
      {"dialog", false, {"AXWindow", "AXDialog"}},
      {"application", false, {"AXApplication", ""}},
      {"check box", false, {"AXCheckBox", ""}},
      {"radio button", false, {"AXRadioButton", ""}},
      {"combo box", false, {"AXComboBox", ""}},
      {"menu bar", false, {"AXMenuBar", ""}},
      {"menu", false, {"AXMenu", ""}},
      {"menu item", false, {"AXMenuItem", ""}},
      {"label", false, {"AXStaticText", ""}},
      {"list", false, {"AXList", ""}},
      {"table", false, {"AXTable", ""}},
      {"table row", false, {"AXRow", ""}},
      {"table cell", false, {"AXCell", ""}},
      {"scroll bar", false, {"AXScrollBar", ""}},
      {"slider", false, {"AXSlider", ""}},
      {"tool bar", false, {"AXToolbar", ""}},
      {"image", false, {"AXImage", ""}},
      {"link", false, {"AXLink", ""}},
      {"document web", false, {"AXWebArea", ""}},
      {"panel", false, {"AXGroup", ""}},
      {"filler", false, {"AXGroup", ""}},
      // Outside the table: camel case, and multi-line means nothing to a button.
      {"toggle button", false, {"AXToggleButton", ""}},
      {"page tab list", false, {"AXPageTabList", ""}},
      {"push button", true, {"AXButton", ""}},
      {"unknown", false, {"AXUnknown", ""}},
  };
  // EXPECT rather than ASSERT lets one run report each row that is off. The label is the AT-SPI
  // name alone, so the two rows for "text" print the same label and differ only in the values
  // shown.
  for (const Case& c : cases) {
    EXPECT_EQ(axRoleForAtspiRole(c.atspi, c.multiLine), c.expected) << c.atspi;
  }
}

// Going back is one to many, since several AT-SPI roles share an AX name. The lists are compared
// as vectors, so their order is part of the contract as well as their contents.
TEST(AccessibilityVocabularyTest, RolesMapBack) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(atspiRolesForAXRole("AXButton"), Names{"push button"});
  EXPECT_EQ(atspiRolesForAXRole("AXTextField"), (Names{"text", "entry", "password text"}));
  EXPECT_EQ(atspiRolesForAXRole("AXWindow"), (Names{"frame", "window", "dialog"}));
  EXPECT_EQ(atspiRolesForAXRole("AXGroup"), (Names{"panel", "filler"}));
  // A multi-line "entry" also becomes AXTextArea, yet only "text" comes back, so this pair of
  // calls does not round-trip for every role.
  EXPECT_EQ(atspiRolesForAXRole("AXTextArea"), Names{"text"});
  EXPECT_EQ(atspiRolesForAXRole("AXToggleButton"), Names{"toggle button"});
  // A name outside the table is split at its capitals and lowered: AXPageTabList loses "AX" and
  // becomes "page tab list".
  EXPECT_EQ(atspiRolesForAXRole("AXPageTabList"), Names{"page tab list"});
  // With nothing after the prefix, or no prefix at all, the answer is an empty list and not a list
  // holding an empty name.
  EXPECT_TRUE(atspiRolesForAXRole("AX").empty());
  EXPECT_TRUE(atspiRolesForAXRole("Button").empty());
  // Every camel-cased role comes back to its own name.
  for (const char* name : {"toggle button", "tree item", "status bar", "spin button"}) {
    // The multi-line argument is left to its default here, which none of these four roles depends
    // on.
    EXPECT_EQ(atspiRolesForAXRole(axRoleForAtspiRole(name).role), Names{name}) << name;
  }
}

TEST(AccessibilityVocabularyTest, ActionsMapBothWays) {
  // Several AT-SPI names fold into one AX action, and "Click" shows that capitals do not matter in
  // the lookup. A name without an AX counterpart, such as "expand or contract", passes through
  // unchanged instead of being dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"click", "AXPress"},
      {"press", "AXPress"},
      {"activate", "AXPress"},
      {"Click", "AXPress"},
      {"showmenu", "AXShowMenu"},
      {"popup", "AXShowMenu"},
      {"increment", "AXIncrement"},
      {"decrement", "AXDecrement"},
      {"confirm", "AXConfirm"},
      {"cancel", "AXCancel"},
      {"raise", "AXRaise"},
      {"toggle", "toggle"},
      {"expand or contract", "expand or contract"},
  };
  for (const auto& [atspi, ax] : cases) {
    EXPECT_EQ(axActionForAtspiAction(atspi), ax) << atspi;
  }
  using Names = std::vector<std::string>;
  EXPECT_EQ(atspiActionsForAXAction("AXPress"), (Names{"click", "press", "activate"}));
  // "show menu" with a space appears only in this direction's checks. A caller can try the names
  // in turn until it meets one that the element offers.
  EXPECT_EQ(atspiActionsForAXAction("AXShowMenu"), (Names{"showmenu", "show menu", "popup"}));
  // An action that passed through unchanged on the way out comes back as its own single candidate.
  EXPECT_EQ(atspiActionsForAXAction("toggle"), Names{"toggle"});
}

TEST(AccessibilityVocabularyTest, EventsGiveTheirNotifications) {
  using Names = std::vector<std::string_view>;
  struct Case {
    const char* type;
    // For state-changed events 1 means that the state was set and 0 that it was cleared. Focus
    // gained (1) gives a notification, focus lost (0) gives none.
    int detail1;
    // Matters for the "showing" rows: a menu or popup menu gives AXMenuOpened or AXMenuClosed,
    // while a push button that appears gives nothing.
    const char* role;
    Names expected;
  };
  // An event may carry more parts than the name it matches: "object:text-changed:delete:system"
  // still counts as "object:text-changed". The match has to end at a colon or at the end of the
  // text, which the "changedness" and "focusedness" rows pin down.
  const Case cases[] = {
      {"object:text-changed:insert", 0, "text", {"AXValueChanged"}},
      {"object:text-changed:delete:system", 0, "text", {"AXValueChanged"}},
      {"object:value-changed", 0, "slider", {"AXValueChanged"}},
      {"object:property-change:accessible-value", 0, "slider", {"AXValueChanged"}},
      {"object:state-changed:checked", 1, "check box", {"AXValueChanged"}},
      {"object:property-change:accessible-name", 0, "frame", {"AXTitleChanged"}},
      {"object:state-changed:focused", 1, "push button", {"AXFocusedUIElementChanged"}},
      {"object:state-changed:focused", 0, "push button", {}},
      {"object:text-selection-changed", 0, "text", {"AXSelectedTextChanged"}},
      {"object:selection-changed", 0, "list", {"AXSelectedChildrenChanged"}},
      {"window:create", 0, "frame", {"AXWindowCreated"}},
      {"object:state-changed:defunct", 1, "label", {"AXUIElementDestroyed"}},
      {"object:children-changed:remove", 3, "panel", {"AXUIElementDestroyed"}},
      {"object:children-changed:add", 3, "panel", {}},
      {"window:destroy", 0, "frame", {"AXUIElementDestroyed"}},
      {"object:bounds-changed", 0, "frame", {"AXMoved", "AXResized"}},
      {"window:activate", 0, "frame", {"AXFocusedWindowChanged", "AXMainWindowChanged"}},
      {"object:state-changed:showing", 1, "menu", {"AXMenuOpened"}},
      {"object:state-changed:showing", 0, "popup menu", {"AXMenuClosed"}},
      {"object:state-changed:showing", 1, "push button", {}},
      {"object:row-inserted", 0, "table", {"AXRowCountChanged"}},
      {"object:row-deleted", 0, "table", {"AXRowCountChanged"}},
      // A longer name that only starts like a row is not that row.
      {"object:text-changedness", 0, "text", {}},
      {"object:state-changed:focusedness", 1, "text", {}},
      {"", 0, "", {}},
  };
  for (const Case& c : cases) {
    // Order counts for events with two notifications: bounds-changed must give AXMoved before
    // AXResized.
    EXPECT_EQ(axNotificationsForAtspiEvent(c.type, c.detail1, c.role), c.expected) << c.type << " " << c.detail1;
  }
}

TEST(AccessibilityVocabularyTest, EveryNotificationHasItsEvents) {
  const auto& all = axNotifications();
  for (const char* name : {"AXValueChanged", "AXTitleChanged", "AXFocusedUIElementChanged", "AXSelectedTextChanged",
                           "AXSelectedChildrenChanged", "AXWindowCreated", "AXUIElementDestroyed", "AXMoved",
                           "AXResized", "AXFocusedWindowChanged", "AXMainWindowChanged", "AXApplicationActivated",
                           "AXApplicationDeactivated", "AXMenuOpened", "AXMenuClosed", "AXRowCountChanged"}) {
    EXPECT_TRUE(isAXNotification(name)) << name;
    EXPECT_FALSE(atspiEventsForAXNotification(name).empty()) << name;
  }
  // The loop above names 16 notifications, so this count makes the list complete in both
  // directions. A notification added to the vocabulary needs its name there and a new number here.
  EXPECT_EQ(all.size(), 16u);
  EXPECT_FALSE(isAXNotification("AXNoSuchThing"));
  EXPECT_TRUE(atspiEventsForAXNotification("AXNoSuchThing").empty());
  using Names = std::vector<std::string_view>;
  // Events are given without their trailing detail: "object:text-changed" stands once for both the
  // insert and the delete form.
  EXPECT_EQ(atspiEventsForAXNotification("AXValueChanged"),
            (Names{"object:text-changed", "object:value-changed", "object:property-change:accessible-value",
                   "object:state-changed:checked"}));
  // The two directions are not exact inverses: window:activate on a frame yields the
  // focused-window and main-window notifications in the test above, but it is also the event
  // listed for AXApplicationActivated.
  EXPECT_EQ(atspiEventsForAXNotification("AXApplicationActivated"), Names{"window:activate"});
}

TEST(AccessibilityVocabularyTest, StandardAttributesAreListedOnce) {
  const auto& names = standardAXAttributes();
  // Adding or removing a standard attribute means changing this number too.
  EXPECT_EQ(names.size(), 24u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(names[i].starts_with("AX")) << names[i];
    // Starting at i + 1 compares each pair once, 276 pairs for 24 names, and never a name with
    // itself.
    for (size_t j = i + 1; j < names.size(); ++j) {
      EXPECT_NE(names[i], names[j]);
    }
  }
}

}  // namespace
}  // namespace quillet
