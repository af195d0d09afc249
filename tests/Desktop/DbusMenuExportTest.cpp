// The menu model as the panel sees it over com.canonical.dbusmenu, and the events it sends back.
#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/desktop/DbusMenuExport.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWatcher.h"

namespace quillet::desktop {
namespace {

using quillet::test::MenuNode;
using quillet::test::pumpFor;
using quillet::test::pumpUntil;
using quillet::test::TestWatcher;

// Puts "close" into the same list as the export callbacks and item actions, so one comparison
// checks their order. Openings go to a counter instead and never show up in the expected
// sequences.
class RecordingDelegate final : public MenuDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>& events) : events_(events) {}
  void menuWillOpen(Menu&) override { ++opens; }
  void menuDidClose(Menu&) override { events_.push_back("close"); }
  int opens = 0;

 private:
  std::vector<std::string>& events_;
};

// Without a list the item gets no action, which an auto-enabling menu exports as disabled unless
// the item holds a submenu. The action keeps a plain pointer to the list, so the list has to
// outlive any click on the item; the title is copied.
std::shared_ptr<MenuItem> item(const std::string& title, std::vector<std::string>* events = nullptr) {
  auto result = std::make_shared<MenuItem>();
  result->title = title;
  if (events != nullptr) {
    result->action = [events, title](MenuItem&) { events->push_back("action " + title); };
  }
  return result;
}

class DbusMenuExportTest : public quillet::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for here.
    // TearDown still runs after a skip, which is why it tests bus_ for null.
    if (IsSkipped()) {
      return;
    }
    ASSERT_TRUE(watcher_.connected()) << watcher_.lastError();
    // Held for the test: the export's server uses the same shared connection, which would close (and a
    // new one get another name) when its last reference went.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    // The watcher addresses the export as a panel would, by unique bus name and object path, so
    // this has to be filled in before exported() or send() is used.
    self_ = TestWatcher::Item{g_dbus_connection_get_unique_name(bus_), path_};
    export_ = std::make_unique<DbusMenuExport>(path_, log_);
    export_->onOpened = [this] { events_.push_back("opened"); };
    export_->onClosed = [this] { events_.push_back("closed"); };
  }
  void TearDown() override {
    // The export goes first, while the log, the event list and the delegate still exist. Members
    // die in reverse order, so leaving it to the destructor would free events_ before the export
    // whose callbacks write to it.
    export_.reset();
    if (bus_ != nullptr) {
      g_object_unref(bus_);
    }
  }

  // Exports `menu` and waits until the panel's view has `count` top-level items.
  std::optional<MenuNode> exported(std::shared_ptr<Menu> menu, size_t count) {
    // The layout is read again on each turn of the wait until the number of top-level items fits.
    // If the wait gives up, the last layout read is returned, or nothing if that read failed.
    export_->setMenu(std::move(menu));
    std::optional<MenuNode> root;
    pumpUntil([&] {
      root = watcher_.layout(self_, path_);
      return root && root->children.size() == count;
    });
    return root;
  }
  // A path is a list of indexes from the top level down: {1, 1} is the second item in the submenu
  // of the second top-level item. The empty path means the root, whose id is 0. Other ids are
  // looked up at the moment of sending, so they belong to the tree exported then.
  bool send(const std::vector<size_t>& path, const char* event) {
    return watcher_.sendEvent(self_, path_, path.empty() ? 0 : export_->idForPath(path), event);
  }

  // The shared counter gives each test's fixture an object path of its own, starting with
  // /MenuBar/test1, so one test cannot read the menu of another on the same connection.
  std::string path_ = "/MenuBar/test" + std::to_string(++exports_);
  static inline int exports_ = 0;
  sim::SimSystemLog log_;
  GDBusConnection* bus_ = nullptr;
  TestWatcher watcher_;
  TestWatcher::Item self_;
  std::unique_ptr<DbusMenuExport> export_;
  std::vector<std::string> events_;
  // Holds a reference to events_, so it has to be declared after it.
  RecordingDelegate delegate_{events_};
};

// In dbusmenu labels a single underscore marks the access key and a double one shows as one, so
// two underscores in a title have to leave as four. Markup characters are not escaped.
TEST(DbusMenuLabelTest, DoublesUnderscoresAndKeepsTheRest) {
  EXPECT_EQ(dbusMenuLabel("save_file"), "save__file");
  EXPECT_EQ(dbusMenuLabel("__"), "____");
  EXPECT_EQ(dbusMenuLabel("Ünïcode & <tags>"), "Ünïcode & <tags>");
  EXPECT_EQ(dbusMenuLabel(""), "");
  // The byte 0xff never occurs in UTF-8, and D-Bus strings must be valid UTF-8. What takes its
  // place is left open; the result just has to validate.
  EXPECT_TRUE(g_utf8_validate(dbusMenuLabel("bad \xff byte").c_str(), -1, nullptr));
}

TEST_F(DbusMenuExportTest, LayoutShowsLabelsStatesSeparatorsAndSubmenus) {
  auto menu = std::make_shared<Menu>();
  menu->addItem(item("Open_file", &events_));
  // The plain title is empty, so the label "Bold tail" can come from nowhere but the joined runs.
  // The bold flag leaves no trace in the label.
  auto styled = item("", &events_);
  styled->attributedTitle = StyledText{};
  styled->attributedTitle->runs.resize(2);
  styled->attributedTitle->runs[0].text = "Bold ";
  styled->attributedTitle->runs[0].bold = true;
  styled->attributedTitle->runs[1].text = "tail";
  menu->addItem(styled);
  menu->addItem(MenuItem::separatorItem());
  auto on = item("On", &events_);
  on->state = kMenuItemStateOn;
  menu->addItem(on);
  auto mixed = item("Mixed", &events_);
  mixed->state = kMenuItemStateMixed;
  menu->addItem(mixed);
  auto disabled = item("Disabled", &events_);
  disabled->enabled = false;
  menu->addItem(disabled);
  menu->addItem(item("No action"));
  // Has no action, like the item before it, but must be exported as enabled because of its
  // submenu: otherwise the user could not reach "Inner".
  auto holder = item("More");
  holder->submenu = std::make_shared<Menu>();
  holder->submenu->addItem(item("Inner", &events_));
  menu->addItem(holder);
  // Four bytes for each of the 4 by 4 pixels, 64 in all.
  std::vector<uint8_t> pixels(4 * 4 * 4, 200);
  auto image = std::make_shared<Image>(4, 4, pixels);
  auto withImage = item("Picture", &events_);
  withImage->image = image;
  menu->addItem(withImage);

  // Separators count as items, so the nine added here give nine children.
  std::optional<MenuNode> root = exported(menu, 9);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, 0);
  EXPECT_EQ(root->childrenDisplay, "submenu");
  const std::vector<MenuNode>& nodes = root->children;
  struct Expected {
    const char* label;
    const char* type;
    bool enabled;
    const char* toggleType;
    std::optional<int> toggleState;
    const char* childrenDisplay;
  };
  // In menu order. An item that is off carries no toggle at all, hence the empty type and no
  // state; on is 1 and mixed is -1, both shown as a checkmark. "No action" is disabled although
  // its own flag was never cleared.
  const Expected expected[] = {
      {"Open__file", "", true, "", std::nullopt, ""}, {"Bold tail", "", true, "", std::nullopt, ""},
      {"", "separator", true, "", std::nullopt, ""},  {"On", "", true, "checkmark", 1, ""},
      {"Mixed", "", true, "checkmark", -1, ""},       {"Disabled", "", false, "", std::nullopt, ""},
      {"No action", "", false, "", std::nullopt, ""}, {"More", "", true, "", std::nullopt, "submenu"},
      {"Picture", "", true, "", std::nullopt, ""},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(nodes[i].label, expected[i].label);
    EXPECT_EQ(nodes[i].type, expected[i].type);
    EXPECT_EQ(nodes[i].enabled, expected[i].enabled);
    EXPECT_EQ(nodes[i].toggleType, expected[i].toggleType);
    EXPECT_EQ(nodes[i].toggleState, expected[i].toggleState);
    EXPECT_EQ(nodes[i].childrenDisplay, expected[i].childrenDisplay);
  }
  ASSERT_EQ(nodes[7].children.size(), 1U);
  EXPECT_EQ(nodes[7].children[0].label, "Inner");
  EXPECT_TRUE(nodes[8].hasIcon);
  EXPECT_FALSE(nodes[0].hasIcon);
}

// The item sits in a submenu, so the change has to be found below the top level. Calling setMenu
// for a new image would not do, since a rebuild counts an open menu as closed.
TEST_F(DbusMenuExportTest, AnImageThatArrivesLateIsExportedInPlaceWhileTheMenuStaysOpen) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &delegate_;
  menu->addItem(item("Top", &events_));
  auto holder = item("More");
  holder->submenu = std::make_shared<Menu>();
  holder->submenu->addItem(item("Inner", &events_));
  menu->addItem(holder);
  ASSERT_TRUE(exported(menu, 2));
  ASSERT_TRUE(send({}, "opened"));
  ASSERT_TRUE(pumpUntil([&] { return export_->isOpen(); }));

  const std::shared_ptr<MenuItem>& inner = holder->submenu->items[0];
  inner->image = std::make_shared<Image>(4, 4, std::vector<uint8_t>(4 * 4 * 4, 200));
  export_->itemImageChanged(*inner);
  // Asks for the whole layout each time and checks its shape before indexing, so a failed read
  // gives false instead of reaching past the end of the children.
  const auto innerHasIcon = [&] {
    std::optional<MenuNode> root = watcher_.layout(self_, path_);
    return root && root->children.size() == 2 && root->children[1].children.size() == 1 &&
           root->children[1].children[0].hasIcon;
  };
  EXPECT_TRUE(pumpUntil(innerHasIcon));
  inner->image = nullptr;
  export_->itemImageChanged(*inner);
  EXPECT_TRUE(pumpUntil([&] { return !innerHasIcon(); }));
  EXPECT_TRUE(export_->isOpen());
  // Neither "closed" nor "close" was added, so both image changes left the open menu alone.
  EXPECT_EQ(events_, (std::vector<std::string>{"opened"}));
}

// The same kind of item comes out disabled in the layout test, where the menu keeps its default
// autoenablesItems.
TEST_F(DbusMenuExportTest, WithoutAutoenablingOnlyTheItemsOwnFlagCounts) {
  auto menu = std::make_shared<Menu>();
  menu->autoenablesItems = false;
  menu->addItem(item("No action"));
  std::optional<MenuNode> root = exported(menu, 1);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->children[0].enabled);
}

// The click is sent before the root's "closed", yet the action has to come last: the click itself
// closes the menu, and the later event must add nothing.
TEST_F(DbusMenuExportTest, ClickTellsTheRootDelegateThenRunsTheActionAtItsPath) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &delegate_;
  menu->addItem(item("Top", &events_));
  auto holder = item("More");
  holder->submenu = std::make_shared<Menu>();
  holder->submenu->addItem(item("First", &events_));
  holder->submenu->addItem(item("Second", &events_));
  menu->addItem(holder);
  ASSERT_TRUE(exported(menu, 2));

  ASSERT_TRUE(send({}, "opened"));
  ASSERT_TRUE(send({1}, "opened"));  // a submenu opening is not the menu's
  ASSERT_TRUE(send({1, 1}, "clicked"));
  ASSERT_TRUE(send({}, "closed"));
  ASSERT_TRUE(pumpUntil([&] { return events_.size() >= 4; }));
  // The wait above ends at the fourth event. These extra milliseconds let a surplus one arrive,
  // such as a second "closed", which would make the comparison fail.
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(events_, (std::vector<std::string>{"opened", "closed", "close", "action Second"}));
  EXPECT_FALSE(export_->isOpen());
}

TEST_F(DbusMenuExportTest, EveryOrderOfThePanelsEventsClosesTheMenuOnceBeforeTheAction) {
  // Panels differ: some say "closed" after the click, some before it, some say neither.
  const struct {
    const char* name;
    std::vector<const char*> events;  // "clicked" goes to the item, the others to the root
    std::vector<std::string> expected;
  } cases[] = {
      {"closed after the click", {"opened", "clicked", "closed"}, {"opened", "closed", "close", "action Top"}},
      {"closed before the click", {"opened", "closed", "clicked"}, {"opened", "closed", "close", "action Top"}},
      {"only the click", {"clicked"}, {"closed", "close", "action Top"}},
  };
  auto menu = std::make_shared<Menu>();
  menu->delegate = &delegate_;
  menu->addItem(item("Top", &events_));
  ASSERT_TRUE(exported(menu, 1));
  // All cases use one exported menu, so state left over from one, such as a close still pending,
  // would show up in the next.
  for (const auto& c : cases) {
    events_.clear();
    for (const char* event : c.events) {
      ASSERT_TRUE(send(std::string(event) == "clicked" ? std::vector<size_t>{0} : std::vector<size_t>{}, event))
          << c.name;
    }
    ASSERT_TRUE(pumpUntil([&] { return events_.size() >= c.expected.size(); })) << c.name;
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(events_, c.expected) << c.name;
    EXPECT_FALSE(export_->isOpen()) << c.name;
  }
}

TEST_F(DbusMenuExportTest, ARebuildReplacesTheItemsUnderTheSameRoot) {
  auto first = std::make_shared<Menu>();
  first->addItem(item("One", &events_));
  auto second = std::make_shared<Menu>();
  second->addItem(item("Uno", &events_));
  auto holder = item("Más");
  holder->submenu = std::make_shared<Menu>();
  holder->submenu->addItem(item("Dentro", &events_));
  second->addItem(holder);
  ASSERT_TRUE(exported(first, 1));
  // Lets the signals of the first export arrive before they are counted, so that the loops below
  // look just at those the two rebuilds caused.
  pumpFor(std::chrono::milliseconds(20));
  const int layouts = watcher_.signalCount("LayoutUpdated");
  const int updates = watcher_.signalCount("ItemsPropertiesUpdated");

  std::optional<MenuNode> root = exported(second, 2);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->childrenDisplay, "submenu");
  // Uses at() so that a missing child throws and fails the test instead of reading past the end.
  EXPECT_EQ(root->children[1].children.at(0).label, "Dentro");
  root = exported(first, 1);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->children[0].label, "One");
  pumpFor(std::chrono::milliseconds(20));

  // The panel hears that the layout under the root changed, and nothing of the root itself: a root that
  // lost its "children-display" while it has items makes dbusmenu clients warn.
  const std::vector<std::string> layoutSignals = watcher_.signalArguments("LayoutUpdated");
  ASSERT_GT(layoutSignals.size(), static_cast<size_t>(layouts));
  for (size_t i = layouts; i < layoutSignals.size(); ++i) {
    EXPECT_NE(layoutSignals[i].find(", 0)"), std::string::npos) << layoutSignals[i];  // (revision, parent 0)
  }
  // At least one layout signal is required above, but no property signal is: if none came, this
  // loop has nothing to check and passes.
  const std::vector<std::string> propertySignals = watcher_.signalArguments("ItemsPropertiesUpdated");
  for (size_t i = updates; i < propertySignals.size(); ++i) {
    EXPECT_EQ(propertySignals[i].find("children-display"), std::string::npos) << propertySignals[i];
  }
}

TEST_F(DbusMenuExportTest, DismissAndClosedTellTheDelegateOnlyWhileOpen) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &delegate_;
  menu->addItem(item("Top", &events_));
  ASSERT_TRUE(exported(menu, 1));
  export_->dismiss();
  EXPECT_TRUE(events_.empty());
  ASSERT_TRUE(send({}, "opened"));
  ASSERT_TRUE(pumpUntil([&] { return export_->isOpen(); }));
  export_->dismiss();
  // Compared without pumping first: dismiss() has to tell both the callback and the delegate
  // before it returns.
  EXPECT_EQ(events_, (std::vector<std::string>{"opened", "closed", "close"}));
  // A panel may still report the close after dismiss() has already done so. The event is accepted,
  // but the list has to stay at three entries.
  ASSERT_TRUE(send({}, "closed"));
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(events_.size(), 3U);
}

TEST_F(DbusMenuExportTest, AnActionMayReplaceTheMenuOrDestroyTheExport) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &delegate_;
  auto replacing = item("Replace");
  // Runs while the export is still handling the click, and swaps the tree that holds the clicked
  // item. The export therefore has to finish the event without relying on the old tree.
  replacing->action = [&](MenuItem&) {
    events_.push_back("replace");
    auto next = std::make_shared<Menu>();
    next->addItem(item("Next", &events_));
    export_->setMenu(next);
  };
  menu->addItem(replacing);
  auto destroying = item("Destroy");
  // Goes further and deletes the export from inside its own click handling, so nothing may touch
  // the export's members once the action returns.
  destroying->action = [&](MenuItem&) {
    events_.push_back("destroy");
    export_.reset();
  };
  menu->addItem(destroying);
  ASSERT_TRUE(exported(menu, 2));
  // Taken now, because after the replacement the path {1} no longer leads to an item, while the
  // old id is needed to show that it is refused.
  const int destroyId = export_->idForPath({1});

  ASSERT_TRUE(send({0}, "clicked"));
  // Three events make up one full click: "closed", "close" and "replace".
  ASSERT_TRUE(pumpUntil([&] { return events_.size() == 3; }));
  std::optional<MenuNode> root = watcher_.layout(self_, path_);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->children.size(), 1U);
  EXPECT_EQ(root->children[0].label, "Next");
  // The old tree's items are gone.
  EXPECT_FALSE(watcher_.sendEvent(self_, path_, destroyId, "clicked"));

  export_->setMenu(menu);
  // The first menu is exported again, so send() looks up a fresh id for its second item; the one
  // saved earlier is not used.
  ASSERT_TRUE(send({1}, "clicked"));
  ASSERT_TRUE(pumpUntil([&] { return export_ == nullptr; }));
  // Work the destroyed export left in the main loop would run here and could still add events or
  // touch freed memory.
  pumpFor(std::chrono::milliseconds(10));
  EXPECT_EQ(events_, (std::vector<std::string>{"closed", "close", "replace", "closed", "close", "destroy"}));
}

TEST_F(DbusMenuExportTest, AnOpenMenuCountsAsClosedOnceWhenThePanelNeverSaysSo) {
  // Each fallback is one way to learn that the panel will not report the close. The first reopens
  // the menu, so it alone ends open; the last does nothing and leaves the close to the quiet
  // limit.
  const struct {
    const char* name;
    std::function<void(const std::shared_ptr<Menu>&)> fallback;
    const char* logged;
    bool openAfter;
  } cases[] = {
      {"another opened", [this](const auto&) { send({}, "opened"); }, "opened the menu again", true},
      {"the menu rebuilt", [this](const auto& menu) { export_->setMenu(menu); }, "rebuilt", false},
      {"the panel left", [this](const auto&) { export_->closeBecause("the panel left the bus"); },
       "the panel left the bus", false},
      {"no events", [](const auto&) {}, "no menu events", false},
  };
  auto menu = std::make_shared<Menu>();
  menu->delegate = &delegate_;
  menu->addItem(item("Top", &events_));
  // Holds for every case, but matters for "no events", where 300 ms without an event ends the
  // menu. The other fallbacks act at once, well before that.
  export_->quietLimit = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    ASSERT_TRUE(exported(menu, 1)) << c.name;
    ASSERT_FALSE(export_->isOpen()) << c.name;
    // The list, the log and the counter start empty for each case, after the export, so that what
    // the rebuild or the last dismiss() reported is not counted.
    events_.clear();
    log_.lines.clear();
    delegate_.opens = 0;
    ASSERT_TRUE(send({}, "opened")) << c.name;
    ASSERT_TRUE(pumpUntil([&] { return export_->isOpen(); })) << c.name;
    EXPECT_EQ(delegate_.opens, 1) << c.name;
    c.fallback(menu);
    const std::vector<std::string> expected = c.openAfter
                                                  ? std::vector<std::string>{"opened", "closed", "close", "opened"}
                                                  : std::vector<std::string>{"opened", "closed", "close"};
    ASSERT_TRUE(pumpUntil([&] { return events_.size() >= expected.size(); })) << c.name;
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(events_, expected) << c.name;
    // When the menu opens again the delegate hears menuWillOpen a second time, after the close of
    // the first showing.
    EXPECT_EQ(delegate_.opens, c.openAfter ? 2 : 1) << c.name;
    EXPECT_EQ(log_.linesContaining("counts as closed").size(), 1U) << c.name;
    EXPECT_EQ(log_.linesContaining(c.logged).size(), 1U) << c.name;
    EXPECT_EQ(export_->isOpen(), c.openAfter) << c.name;
    // Closes the menu that the first case leaves open; otherwise the next exported() would count
    // as a rebuild of an open menu. For the other cases it does nothing.
    export_->dismiss();
  }
}

TEST_F(DbusMenuExportTest, EveryEventOfTheOpenMenuStartsTheQuietWaitAgain) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &delegate_;
  auto holder = item("More");
  holder->submenu = std::make_shared<Menu>();
  holder->submenu->addItem(item("Inner", &events_));
  menu->addItem(holder);
  ASSERT_TRUE(exported(menu, 1));
  export_->quietLimit = std::chrono::milliseconds(200);
  ASSERT_TRUE(send({}, "opened"));
  // Six waits of 80 ms add up to 480 ms, more than twice the limit of 200, while each single gap
  // stays below it. The menu can still be open afterwards only if the submenu's events restart the
  // wait.
  for (int round = 0; round < 6; ++round) {
    pumpFor(std::chrono::milliseconds(80));
    ASSERT_TRUE(send({0}, "opened"));  // the panel opens the submenu: still shown
  }
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(export_->isOpen());
  EXPECT_TRUE(log_.linesContaining("counts as closed").empty());
  // Now nothing is sent, so the quiet limit runs out and closes the menu.
  ASSERT_TRUE(pumpUntil([&] { return !export_->isOpen(); }));
  EXPECT_EQ(log_.linesContaining("no menu events").size(), 1U);
}

TEST_F(DbusMenuExportTest, DeepAndLargeMenusAreExportedWithinLimits) {
  // A submenu that holds itself: only the depth limit stops it.
  auto cyclic = std::make_shared<Menu>();
  auto holder = item("Again");
  holder->submenu = cyclic;
  cyclic->addItem(holder);
  // Has to return instead of recursing forever, and to leave a line in the log about what was cut
  // off.
  export_->setMenu(cyclic);
  EXPECT_FALSE(log_.lines.empty());
  holder->submenu.reset();  // break the cycle so the model can be freed

  auto large = std::make_shared<Menu>();
  for (int i = 0; i < 1000; ++i) {
    large->addItem(item("Item " + std::to_string(i), &events_));
  }
  // All thousand items must arrive in one layout; the last one is then checked and clicked, since
  // a limit on size would drop the end first.
  std::optional<MenuNode> root = exported(large, 1000);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->children[999].label, "Item 999");
  ASSERT_TRUE(send({999}, "clicked"));
  ASSERT_TRUE(pumpUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_.back(), "action Item 999");
}

}  // namespace
}  // namespace quillet::desktop
