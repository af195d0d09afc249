// The status item as a StatusNotifierItem, driven through the bus as a panel drives it (TestWatcher).
#include <algorithm>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/desktop/StatusNotifierItem.h"
#include "Platform/glib/GlibRunLoop.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWatcher.h"

namespace quillet::desktop {
namespace {

using quillet::test::pumpFor;
using quillet::test::pumpUntil;
using quillet::test::TestWatcher;

// The real loop for posted work, with a clock the test sets, so double clicks do not depend on speed.
class SteppedRunLoop final : public RunLoop {
 public:
  void post(Task task) override { loop_.post(std::move(task)); }
  // Timers still run on the real loop's time. advance() moves what now() reports and does not make
  // a timer due.
  TimerId addTimer(double seconds, bool repeats, Task task) override {
    return loop_.addTimer(seconds, repeats, std::move(task));
  }
  void cancelTimer(TimerId timer) override { loop_.cancelTimer(timer); }
  bool isMainThread() const override { return loop_.isMainThread(); }
  double now() const override { return now_; }
  void advance(double seconds) { now_ += seconds; }

 private:
  GlibRunLoop loop_;
  double now_ = 100;
};

// Records what would be shown; close() finishes a showing as the GTK popper does: closed, then the delegate.
class FakePopper final : public MenuPopper {
 public:
  // A menu that is still showing is closed first, so its callbacks run before the new menu and its
  // closed callback are stored.
  void popUpAtPointer(std::shared_ptr<Menu> menu, std::function<void()> closed) override {
    closeMenu();
    shown = std::move(menu);
    closed_ = std::move(closed);
    ++popUps;
  }
  // The position is dropped; both ways of showing a menu end up in the same popUps count.
  void popUpAt(std::shared_ptr<Menu> menu, Point, std::function<void()> closed) override {
    popUpAtPointer(std::move(menu), std::move(closed));
  }
  void closeMenu() override {
    if (!shown) {
      return;
    }
    // The state is taken out before the callbacks run, so a callback that asks isShowing() or
    // calls closeMenu() again finds nothing showing. The local pointer keeps the menu alive until
    // its delegate has been told.
    std::shared_ptr<Menu> menu = std::move(shown);
    shown.reset();
    if (auto closed = std::move(closed_)) {
      closed();
    }
    if (menu->delegate) {
      menu->delegate->menuDidClose(*menu);
    }
  }
  bool isShowing() const override { return shown != nullptr; }

  std::shared_ptr<Menu> shown;
  int popUps = 0;

 private:
  std::function<void()> closed_;
};

// Besides counting, it can write "close" into the same vector the menu actions write to, which
// makes the order of closing and action visible to a test.
class CountingDelegate final : public MenuDelegate {
 public:
  void menuDidClose(Menu&) override {
    ++closes;
    if (events) {
      events->push_back("close");
    }
  }
  int closes = 0;
  // Not owned. While it is null, closings are counted but not logged.
  std::vector<std::string>* events = nullptr;
};

// Fills in red and alpha and leaves green and blue at zero, so the image is opaque. The width is
// widened first so that the byte count is computed in size_t.
std::shared_ptr<Image> solidImage(int width, int height, uint8_t red) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = red;
    rgba[i + 3] = 255;
  }
  return std::make_shared<Image>(width, height, std::move(rgba));
}

// The action keeps a reference to events, so the vector must outlive any call of the action. The
// title is copied into it.
std::shared_ptr<MenuItem> actionItem(const std::string& title, std::vector<std::string>& events) {
  auto item = std::make_shared<MenuItem>();
  item->title = title;
  item->action = [&events, title](MenuItem&) { events.push_back("action " + title); };
  return item;
}

struct Pixmap {
  int width;
  int height;
  size_t bytes;
};

// A null value or one of another type gives an empty list, so a failed property read shows up as a
// wrong size in the test and not as a crash.
std::vector<Pixmap> pixmapsOf(GVariant* value) {
  std::vector<Pixmap> pixmaps;
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
    return pixmaps;
  }
  for (size_t i = 0; i < g_variant_n_children(value); ++i) {
    GVariant* entry = g_variant_get_child_value(value, i);
    int width = 0;
    int height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out a new reference to the byte array, which is why bytes is released as well as
    // entry. The child count of an "ay" is its length in bytes.
    g_variant_get(entry, "(ii@ay)", &width, &height, &bytes);
    pixmaps.push_back({width, height, g_variant_n_children(bytes)});
    g_variant_unref(bytes);
    g_variant_unref(entry);
  }
  return pixmaps;
}

class SniStatusItemTest : public quillet::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip in the base SetUp ends just that function, so it has to be checked here before the
    // bus is used.
    if (IsSkipped()) {
      return;
    }
    // The double click time is passed as a function that reads doubleClick_ when called. It is in
    // milliseconds, while the test clock counts seconds: with 400, clicks 0.1 apart make a pair
    // and clicks 0.5 apart do not.
    bar_ = std::make_unique<SniStatusBar>(loop_, log_, popper_, "org.quillet.test", [this] { return doubleClick_; });
    ASSERT_TRUE(bar_->hasBus());
    ASSERT_TRUE(watcher_.connected()) << watcher_.lastError();
  }
  // The item and the bar go while the loop, log and popper they work with still exist. The short
  // pump then lets work already queued on the main loop run before the next test.
  void TearDown() override {
    item_.reset();
    bar_.reset();
    pumpFor(std::chrono::milliseconds(2));
  }

  // A new item, registered with the running watcher.
  std::shared_ptr<SniStatusItem> registeredItem() {
    // Counting before the item is made lets this helper serve for a second or third item too. The
    // watcher must already be started, or the wait for the new registration fails.
    const size_t before = watcher_.registrationCount();
    auto item = std::dynamic_pointer_cast<SniStatusItem>(bar_->statusItemWithLength(kVariableStatusItemLength));
    EXPECT_TRUE(watcher_.waitForRegistrations(before + 1));
    return item;
  }
  // Picks the item that registered last, or an empty one when there is none. With two items on the
  // bus, the earlier one has to be addressed directly.
  TestWatcher::Item busItem() const { return watcher_.items().empty() ? TestWatcher::Item{} : watcher_.items().back(); }

  std::string textProperty(const char* name) {
    GVariant* value = watcher_.property(busItem(), name);
    std::string text =
        value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "<none>";
    if (value) {
      g_variant_unref(value);
    }
    return text;
  }
  std::vector<Pixmap> iconProperty() {
    GVariant* value = watcher_.property(busItem(), "IconPixmap");
    std::vector<Pixmap> pixmaps = pixmapsOf(value);
    if (value) {
      g_variant_unref(value);
    }
    return pixmaps;
  }
  // The two integers are the screen position that these methods take. The result tells about the
  // call itself; the tests wait for its effect with pumpUntil.
  bool call(const char* method) { return watcher_.call(busItem(), method, g_variant_new("(ii)", 10, 10)); }

  // The loop, log and popper are declared before the bar, so they are destroyed after it even if
  // TearDown did not get to run.
  SteppedRunLoop loop_;
  sim::SimSystemLog log_;
  FakePopper popper_;
  int doubleClick_ = 400;
  std::unique_ptr<SniStatusBar> bar_;
  TestWatcher watcher_;
  std::shared_ptr<SniStatusItem> item_;
};

TEST_F(SniStatusItemTest, RegistersWhenTheWatcherStartsBeforeOrAfterTheItemAndAfterARestart) {
  item_ = std::dynamic_pointer_cast<SniStatusItem>(bar_->statusItemWithLength(20));
  // Nothing can be waited for while no watcher runs, so the test gives the loop some time and then
  // checks that the count is still 0.
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(watcher_.registrationCount(), 0U);
  ASSERT_TRUE(watcher_.start());
  ASSERT_TRUE(watcher_.waitForRegistrations(1));
  EXPECT_EQ(watcher_.items().back().service, item_->busName());
  // rfind with position 0 finds a match at the start or nowhere, so this is a prefix test. The
  // rest of the name after the process id is left open.
  EXPECT_EQ(item_->busName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0U);

  watcher_.stop();
  ASSERT_TRUE(watcher_.start());
  // The registration count goes on across a restart, so the same item registering again makes it
  // 2, while items() lists what the restarted watcher knows: one item.
  ASSERT_TRUE(watcher_.waitForRegistrations(2));
  EXPECT_EQ(watcher_.items().size(), 1U);

  // Started before the item: the item registers as it appears.
  auto second = std::dynamic_pointer_cast<SniStatusItem>(bar_->statusItemWithLength(20));
  ASSERT_TRUE(watcher_.waitForRegistrations(3));
  EXPECT_NE(second->busName(), item_->busName());
}

TEST_F(SniStatusItemTest, WorksAsAModelWithoutAWatcher) {
  item_ = std::dynamic_pointer_cast<SniStatusItem>(bar_->statusItemWithLength(20));
  item_->setTitle("Quiet");
  std::vector<std::string> events;
  item_->setAction([&] { events.push_back("action"); });
  // Called directly and not over the bus, so the action has run by the time this returns and no
  // pumping is needed.
  item_->activate();
  EXPECT_EQ(events, std::vector<std::string>{"action"});
  EXPECT_EQ(item_->length(), 20);
  item_->setLength(kSquareStatusItemLength);
  EXPECT_EQ(item_->length(), kSquareStatusItemLength);
  EXPECT_TRUE(bar_->replaceRightMouseDownHandling([](StatusItem&) {}));
}

TEST_F(SniStatusItemTest, PublishesTitleToolTipAndFixedProperties) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  EXPECT_EQ(textProperty("Category"), "ApplicationStatus");
  EXPECT_EQ(textProperty("Id"), "org.quillet.test");
  EXPECT_EQ(textProperty("Status"), "Active");
  EXPECT_EQ(textProperty("Title"), "");

  // Signal counts are taken before the change, and waitForSignal then waits for a count above
  // them. Taken afterwards, they could already include the signal.
  const int titles = watcher_.signalCount("NewTitle");
  const int labels = watcher_.signalCount("XAyatanaNewLabel");
  StyledText styled;
  styled.runs.resize(2);
  styled.runs[0].text = "CPU ";
  styled.runs[0].bold = true;
  styled.runs[1].text = "42%";
  item_->setAttributedTitle(styled);
  item_->setToolTip("Load of the last minute");
  EXPECT_TRUE(watcher_.waitForSignal("NewTitle", titles));
  EXPECT_TRUE(watcher_.waitForSignal("XAyatanaNewLabel", labels));
  // The runs are joined as they stand, "CPU " and "42%", and the bold style does not show in the
  // published text.
  EXPECT_EQ(textProperty("Title"), "CPU 42%");
  EXPECT_EQ(textProperty("XAyatanaLabel"), "CPU 42%");

  GVariant* toolTip = watcher_.property(busItem(), "ToolTip");
  ASSERT_NE(toolTip, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(toolTip, G_VARIANT_TYPE("(sa(iiay)ss)")));
  const char* title = nullptr;
  const char* text = nullptr;
  // The "&s" strings point into toolTip, so it may be released only after the comparisons. The
  // icon name and the pixmaps are skipped by passing null.
  g_variant_get(toolTip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
  EXPECT_STREQ(title, "CPU 42%");
  EXPECT_STREQ(text, "Load of the last minute");
  g_variant_unref(toolTip);

  item_->setTitle("plain again");
  // The result is not checked here, because the next line reads the property once more and reports
  // the actual text if it is wrong.
  pumpUntil([&] { return textProperty("Title") == "plain again"; });
  EXPECT_EQ(textProperty("Title"), "plain again");
}

TEST_F(SniStatusItemTest, IconIsTheDrawnTitleTheImageOrAnEmptyPixel) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  std::vector<Pixmap> icon = iconProperty();
  ASSERT_EQ(icon.size(), 1U);
  // With neither title nor image there is still one pixmap, 1 by 1 with 4 bytes, so the list is
  // not empty.
  EXPECT_EQ(icon[0].width, 1);
  EXPECT_EQ(icon[0].bytes, 4U);

  const int icons = watcher_.signalCount("NewIcon");
  item_->setTitle("Mail 3");
  EXPECT_TRUE(watcher_.waitForSignal("NewIcon", icons));
  icon = iconProperty();
  // A drawn title is offered once per entry in kTitleIconSides, as squares in the same order.
  ASSERT_EQ(icon.size(), kTitleIconSides.size());
  for (size_t i = 0; i < icon.size(); ++i) {
    EXPECT_EQ(icon[i].height, kTitleIconSides[i]);
    EXPECT_EQ(icon[i].width, kTitleIconSides[i]);
    EXPECT_EQ(icon[i].bytes, static_cast<size_t>(icon[i].width) * icon[i].height * 4);
  }

  auto image = solidImage(40, 40, 200);
  // 40 by 40 pixels shown at a size of 20 by 20 is a double density image, so two pixmaps are
  // expected: one scaled to 20 and one at the full 40.
  image->setSize(Size{20, 20});
  item_->setImage(image);
  icon = iconProperty();
  ASSERT_EQ(icon.size(), 2U);
  EXPECT_EQ(icon[0].width, 20);
  EXPECT_EQ(icon[0].height, 20);
  EXPECT_EQ(icon[1].width, 40);
  EXPECT_EQ(textProperty("Title"), "Mail 3");  // still published, not drawn
}

TEST_F(SniStatusItemTest, IconReadBeforeTheLoopIsIdleIsTheNewOneAndChangesOfOneTurnAreOneNewIcon) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  // Read before the main loop has been idle: the read draws the change.
  item_->setTitle("09:41");
  // Asks the item directly with no pumping in between, so a redraw that waited for the loop would
  // still give the old icon here.
  EXPECT_EQ(item_->iconPixmaps(), titlePixmaps("09:41", std::nullopt));
  // Lets the signal for "09:41" go out before the next count is taken; otherwise it could be
  // mistaken for the signal of the image.
  pumpFor(std::chrono::milliseconds(20));

  // A title, then an image, in one turn: the panel hears of one icon, the image's.
  const int icons = watcher_.signalCount("NewIcon");
  auto image = solidImage(16, 16, 200);
  image->setSize(Size{16, 16});
  item_->setTitle("Mail 3");
  item_->setImage(image);
  ASSERT_TRUE(watcher_.waitForSignal("NewIcon", icons));
  // The wait above ends at the first signal. This pause gives a second one the time to arrive, so
  // that the exact count means something.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(watcher_.signalCount("NewIcon"), icons + 1);
  const std::vector<Pixmap> icon = iconProperty();
  ASSERT_EQ(icon.size(), 1U);
  EXPECT_EQ(icon[0].width, 16);

  // A change that leaves the icon as it was is no NewIcon at all.
  item_->setTitle("Mail 4");
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(watcher_.signalCount("NewIcon"), icons + 1);
}

TEST_F(SniStatusItemTest, ActivateRunsTheActionAndASecondQuickOneAlsoTheDoubleAction) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  std::vector<std::string> events;
  item_->setAction([&] { events.push_back("action"); });
  item_->setDoubleAction([&] { events.push_back("double"); });

  ASSERT_TRUE(call("Activate"));
  ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
  loop_.advance(0.1);
  ASSERT_TRUE(call("Activate"));
  // The second click, 0.1 s after the first and within the 400 ms, adds two events, its own action
  // and then the double action: 1 + 2 = 3.
  ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"action", "action", "double"}));

  // A third click starts a new pair; a slow second click is a single click.
  events.clear();
  loop_.advance(0.1);
  // This click is again just 0.1 s after the previous one, but that one already completed a pair.
  // The next comes 0.5 s later, beyond the 400 ms, so both run the plain action alone.
  item_->activate();
  loop_.advance(0.5);
  item_->activate();
  EXPECT_EQ(events, (std::vector<std::string>{"action", "action"}));
  EXPECT_EQ(popper_.popUps, 0);
}

TEST_F(SniStatusItemTest, ActivateWithAMenuPopsItUpInsteadOfTheAction) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  std::vector<std::string> events;
  item_->setAction([&] { events.push_back("action"); });
  auto menu = std::make_shared<Menu>();
  menu->addItem(actionItem("One", events));
  item_->setMenu(menu);
  // The item has both an action and a menu at this point, and the menu wins.
  ASSERT_TRUE(call("Activate"));
  ASSERT_TRUE(pumpUntil([&] { return popper_.popUps == 1; }));
  EXPECT_EQ(popper_.shown, menu);
  EXPECT_TRUE(events.empty());
}

TEST_F(SniStatusItemTest, ContextMenuCallsTheHandlerOrPopsTheMenu) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  std::vector<std::string> events;
  auto menu = std::make_shared<Menu>();
  menu->addItem(actionItem("One", events));
  item_->setMenu(menu);

  // No handler is installed yet, so the context menu request shows the item's menu.
  ASSERT_TRUE(call("ContextMenu"));
  ASSERT_TRUE(pumpUntil([&] { return popper_.popUps == 1; }));

  StatusItem* pressed = nullptr;
  // The handler is set on the bar, not on one item, and is told which item was pressed. Once it is
  // set the menu stays down, so popUps remains at 1.
  ASSERT_TRUE(bar_->replaceRightMouseDownHandling([&](StatusItem& item) { pressed = &item; }));
  ASSERT_TRUE(call("ContextMenu"));
  ASSERT_TRUE(pumpUntil([&] { return pressed != nullptr; }));
  EXPECT_EQ(pressed, item_.get());
  EXPECT_EQ(popper_.popUps, 1);

  // Middle click and scrolling are accepted and do nothing.
  EXPECT_TRUE(call("SecondaryActivate"));
  EXPECT_TRUE(watcher_.call(busItem(), "Scroll", g_variant_new("(is)", 3, "vertical")));
  // There is no effect to wait for, so the loop gets time in which an unwanted pop-up or action
  // would show itself.
  pumpFor(std::chrono::milliseconds(10));
  EXPECT_EQ(popper_.popUps, 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(SniStatusItemTest, ItemIsMenuAndMenuFollowSetMenu) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  auto boolean = [&] {
    GVariant* value = watcher_.property(busItem(), "ItemIsMenu");
    const bool result = value && g_variant_get_boolean(value);
    if (value) {
      g_variant_unref(value);
    }
    return result;
  };
  auto menuPath = [&] {
    GVariant* value = watcher_.property(busItem(), "Menu");
    std::string path = value ? g_variant_get_string(value, nullptr) : "<none>";
    if (value) {
      g_variant_unref(value);
    }
    return path;
  };
  // No menu: no Menu at all, as panels understand it (any path, "/" too, would be asked for a layout).
  auto hasMenuProperty = [&] {
    std::optional<std::vector<std::string>> names = watcher_.propertyNames(busItem());
    // ItemIsMenu must be in the list whether or not there is a menu. Checking it shows that the
    // names were really read, so a failed read is not taken for an absent Menu.
    EXPECT_TRUE(names && std::count(names->begin(), names->end(), "ItemIsMenu") == 1) << watcher_.lastError();
    return names && std::count(names->begin(), names->end(), "Menu") == 1;
  };
  EXPECT_FALSE(boolean());
  EXPECT_EQ(menuPath(), "<none>");
  // Looks at the error left by the menuPath() call just above, so no other bus call may come
  // between them.
  EXPECT_NE(watcher_.lastError().find("UnknownProperty"), std::string::npos) << watcher_.lastError();
  EXPECT_FALSE(hasMenuProperty());

  std::vector<std::string> events;
  auto menu = std::make_shared<Menu>();
  menu->addItem(actionItem("One", events));
  const int newMenus = watcher_.signalCount("NewMenu");
  item_->setMenu(menu);
  EXPECT_TRUE(watcher_.waitForSignal("NewMenu", newMenus));
  EXPECT_TRUE(boolean());
  EXPECT_EQ(menuPath(), item_->menuPath());
  EXPECT_TRUE(hasMenuProperty());
  // Polls until the layout shows the one entry, as the exported menu may not be readable at once.
  ASSERT_TRUE(pumpUntil([&] {
    std::optional<quillet::test::MenuNode> root = watcher_.layout(busItem(), item_->menuPath());
    return root && root->children.size() == 1;
  }));

  item_->setMenu(nullptr);
  EXPECT_FALSE(boolean());
  EXPECT_EQ(menuPath(), "<none>");
  EXPECT_FALSE(hasMenuProperty());
}

class SniMenuEventsTest : public SniStatusItemTest {
 protected:
  void SetUp() override {
    SniStatusItemTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to stop
    // by itself.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(watcher_.start());
    item_ = registeredItem();
    // Delegate and actions share one vector, so the tests can check that "close" comes before the
    // action.
    delegate_.events = &events_;
    menu_ = std::make_shared<Menu>();
    menu_->delegate = &delegate_;
    // The paths used with send() follow from this order: {0} is "Top", {1} is the holder "More",
    // and {1, 0} is "Inner" in its submenu.
    menu_->addItem(actionItem("Top", events_));
    auto holder = std::make_shared<MenuItem>();
    holder->title = "More";
    holder->submenu = std::make_shared<Menu>();
    holder->submenu->addItem(actionItem("Inner", events_));
    menu_->addItem(holder);
    item_->setMenu(menu_);
    ASSERT_TRUE(pumpUntil([&] {
      std::optional<quillet::test::MenuNode> root = watcher_.layout(busItem(), item_->menuPath());
      return root && root->children.size() == 2;
    }));
    // The two widths are what shownWidth() tells apart: 8 means the normal image, 12 the alternate
    // one.
    item_->setImage(solidImage(8, 8, 10));
    item_->setAlternateImage(solidImage(12, 12, 250));
  }
  bool send(const std::vector<size_t>& path, const char* event) {
    // An empty path stands for the root, whose id is 0. Other ids are looked up in the current
    // export at the time of sending, so the item must have a menu then.
    const int id = path.empty() ? 0 : item_->menuExport()->idForPath(path);
    return watcher_.sendEvent(busItem(), item_->menuPath(), id, event);
  }
  // Reads the icon from the item itself, without the bus. There must be at least one pixmap.
  int shownWidth() { return item_->iconPixmaps().front().width; }

  std::vector<std::string> events_;
  CountingDelegate delegate_;
  std::shared_ptr<Menu> menu_;
};

TEST_F(SniMenuEventsTest, ClickClosesTheMenuThenRunsTheActionOfItsPath) {
  ASSERT_TRUE(send({}, "opened"));
  ASSERT_TRUE(pumpUntil([&] { return item_->isHighlighted(); }));
  EXPECT_EQ(shownWidth(), 12);
  ASSERT_TRUE(send({1, 0}, "clicked"));
  // Two events are expected from one click: the closing, then the action found by the path {1, 0}.
  // The normal image is back by then too.
  ASSERT_TRUE(pumpUntil([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"close", "action Inner"}));
  EXPECT_EQ(shownWidth(), 8);
  // The panel's closing after the click is not a second closing.
  ASSERT_TRUE(send({}, "closed"));
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(delegate_.closes, 1);

  // Panels that never say "opened" still get the closing first.
  events_.clear();
  // No "opened" was sent since the last closing, yet the delegate is told before the action runs.
  ASSERT_TRUE(send({0}, "clicked"));
  ASSERT_TRUE(pumpUntil([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"close", "action Top"}));
}

TEST_F(SniMenuEventsTest, OpenedAndClosedSwapTheAlternateImageAndTellTheDelegateOnce) {
  // Signals from the set-up may still be on their way: count from a quiet bus.
  pumpFor(std::chrono::milliseconds(20));
  const int icons = watcher_.signalCount("NewIcon");
  ASSERT_TRUE(send({}, "opened"));
  ASSERT_TRUE(pumpUntil([&] { return item_->isHighlighted(); }));
  EXPECT_EQ(shownWidth(), 12);
  EXPECT_TRUE(watcher_.waitForSignal("NewIcon", icons));
  ASSERT_TRUE(send({}, "closed"));
  ASSERT_TRUE(pumpUntil([&] { return delegate_.closes == 1; }));
  EXPECT_EQ(shownWidth(), 8);
  // A repeated "closed" for a menu that is no longer open must not reach the delegate, so closes
  // stays at 1.
  ASSERT_TRUE(send({}, "closed"));
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(delegate_.closes, 1);
  EXPECT_TRUE(events_ == std::vector<std::string>{"close"});
}

TEST_F(SniMenuEventsTest, AClickOnTheHolderOfASubmenuOrOnAnItemOfAReplacedMenuDoesNothing) {
  // Events from the panel reach the menu through the main loop: the menu must
  // be open, and the click on the holder seen, before it is replaced.
  ASSERT_TRUE(send({}, "opened"));
  ASSERT_TRUE(pumpUntil([&] { return item_->isHighlighted(); }));
  ASSERT_TRUE(send({1}, "clicked"));
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(events_.empty());
  // The id is taken while the old menu is still exported, since after setMenu the same path would
  // give an id of the new menu.
  const int staleId = item_->menuExport()->idForPath({0});
  auto replacement = std::make_shared<Menu>();
  replacement->delegate = &delegate_;
  replacement->addItem(actionItem("New", events_));
  item_->setMenu(replacement);  // replaced while open: it counts as closed
  // The replaced menu's id is no longer known, so the event is refused and not passed on to the
  // new entry in the same position.
  EXPECT_FALSE(watcher_.sendEvent(busItem(), item_->menuPath(), staleId, "clicked"));
  // The close comes through the main loop, which a loaded machine may take a
  // while to reach; once it is there, the stale click still must do nothing.
  ASSERT_TRUE(pumpUntil([&] { return !events_.empty(); }));
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(events_, (std::vector<std::string>{"close"}));
  std::optional<quillet::test::MenuNode> root = watcher_.layout(busItem(), item_->menuPath());
  ASSERT_TRUE(root);
  ASSERT_EQ(root->children.size(), 1U);
  EXPECT_EQ(root->children[0].label, "New");
  ASSERT_TRUE(send({0}, "clicked"));
  ASSERT_TRUE(pumpUntil([&] { return events_.size() == 2; }));
  // Told closed once: the click on the rebuilt menu runs only the action.
  EXPECT_EQ(events_, (std::vector<std::string>{"close", "action New"}));
  EXPECT_FALSE(item_->isHighlighted());
}

// Runs two ways in which an open menu can end without a "closed" event. In both, the delegate is
// told once, the highlight goes and one line is logged.
TEST_F(SniMenuEventsTest, AnOpenMenuCountsAsClosedWhenThePanelLeavesOrTheMenuGoes) {
  const struct {
    const char* name;
    std::function<void()> ends;
    const char* logged;
  } cases[] = {
      {"the panel leaves the bus", [this] { watcher_.stop(); }, "the panel left the bus"},
      {"the menu is removed", [this] { item_->setMenu(nullptr); }, "removed while it was open"},
  };
  for (const auto& c : cases) {
    // Count and log are reset per case, so the expected 1 refers to this case alone.
    delegate_.closes = 0;
    log_.lines.clear();
    ASSERT_TRUE(send({}, "opened")) << c.name;
    ASSERT_TRUE(pumpUntil([&] { return item_->isHighlighted(); })) << c.name;
    c.ends();
    ASSERT_TRUE(pumpUntil([&] { return delegate_.closes == 1; })) << c.name;
    EXPECT_FALSE(item_->isHighlighted()) << c.name;
    EXPECT_EQ(log_.linesContaining(c.logged).size(), 1U) << c.name;
    // Puts things back for the next round: the first case stopped the watcher and the second took
    // the menu away. The wait below makes sure that the menu is exported and the item registered
    // before "opened" is sent again.
    ASSERT_TRUE(watcher_.start()) << c.name;
    item_->setMenu(menu_);
    ASSERT_TRUE(pumpUntil([&] { return item_->menuExport() != nullptr && watcher_.items().size() == 1; })) << c.name;
  }
}

TEST_F(SniMenuEventsTest, PopUpShowsTheAlternateImageUntilItCloses) {
  auto popUp = std::make_shared<Menu>();
  popUp->delegate = &delegate_;
  // This menu goes through the popper and not over the bus, so highlight and image can be checked
  // at once, without pumping.
  item_->popUpStatusItemMenu(popUp);
  EXPECT_EQ(popper_.shown, popUp);
  EXPECT_TRUE(item_->isHighlighted());
  EXPECT_EQ(shownWidth(), 12);
  popper_.closeMenu();
  EXPECT_FALSE(item_->isHighlighted());
  EXPECT_EQ(shownWidth(), 8);
  EXPECT_EQ(delegate_.closes, 1);
}

// The action drops the test's own reference to the item while a click on that item is still being
// handled. The closing must come first, and the bus name must be gone afterwards.
TEST_F(SniMenuEventsTest, AnActionThatRemovesTheItemIsSafe) {
  menu_->items[0]->action = [this](MenuItem&) {
    events_.push_back("remove");
    // The item has to be removed before the reset, because the call needs item_ to find it.
    bar_->removeStatusItem(*item_);
    item_.reset();
  };
  item_->setMenu(menu_);
  // The name is kept now, as the item can no longer be asked for it after the click.
  const std::string name = busItem().service;
  ASSERT_TRUE(send({0}, "clicked"));
  ASSERT_TRUE(pumpUntil([&] { return item_ == nullptr; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"close", "remove"}));
  EXPECT_TRUE(pumpUntil([&] { return !watcher_.nameHasOwner(name); }));
}

TEST_F(SniStatusItemTest, ActivateThatRemovesTheItemSkipsTheDoubleActionAndLeavesTheBus) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  std::vector<std::string> events;
  item_->setAction([&] {
    events.push_back("action");
    // The second run of the action removes the item. The clock does not move between the two
    // calls, so they form a double click, and "double" would follow if the removal did not stop
    // it.
    if (events.size() == 2) {
      bar_->removeStatusItem(*item_);
      item_.reset();
    }
  });
  item_->setDoubleAction([&] { events.push_back("double"); });
  const std::string name = busItem().service;
  ASSERT_TRUE(call("Activate"));
  ASSERT_TRUE(call("Activate"));
  ASSERT_TRUE(pumpUntil([&] { return item_ == nullptr; }));
  // Gives a late double action the chance to run before the events are compared.
  pumpFor(std::chrono::milliseconds(10));
  EXPECT_EQ(events, (std::vector<std::string>{"action", "action"}));
  EXPECT_TRUE(pumpUntil([&] { return !watcher_.nameHasOwner(name); }));
}

TEST_F(SniStatusItemTest, RemovedItemLeavesTheBusAndClosesItsPopUp) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  const std::string name = busItem().service;
  ASSERT_TRUE(watcher_.nameHasOwner(name));
  CountingDelegate delegate;
  auto popUp = std::make_shared<Menu>();
  popUp->delegate = &delegate;
  item_->popUpStatusItemMenu(popUp);
  // item_ still holds the object, so the removed item can be inspected and called below. The
  // pop-up is closed, and its delegate told, before this call returns.
  bar_->removeStatusItem(*item_);
  EXPECT_TRUE(item_->isRemoved());
  EXPECT_FALSE(popper_.isShowing());
  EXPECT_EQ(delegate.closes, 1);
  EXPECT_TRUE(pumpUntil([&] { return !watcher_.nameHasOwner(name); }));
  // A removed item ignores the panel and the host alike.
  std::vector<std::string> events;
  item_->setAction([&] { events.push_back("action"); });
  item_->activate();
  item_->setTitle("gone");
  EXPECT_TRUE(events.empty());
}

TEST_F(SniStatusItemTest, TwoItemsAtOnceAreBothOnTheBus) {
  ASSERT_TRUE(watcher_.start());
  item_ = registeredItem();
  auto second = registeredItem();
  ASSERT_EQ(watcher_.items().size(), 2U);
  second->setTitle("second");
  item_->setTitle("first");
  // Takes the item as a parameter because busItem() would reach just the last registered one.
  // Distinct titles show that each bus item answers for its own model, in order of registration.
  auto title = [&](const TestWatcher::Item& item) {
    GVariant* value = watcher_.property(item, "Title");
    std::string text = value ? g_variant_get_string(value, nullptr) : "<none>";
    if (value) {
      g_variant_unref(value);
    }
    return text;
  };
  EXPECT_EQ(title(watcher_.items()[0]), "first");
  EXPECT_EQ(title(watcher_.items()[1]), "second");
}

}  // namespace
}  // namespace quillet::desktop
