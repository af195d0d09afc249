// GTK menus built from the menu model, and the popper that shows them, in the private X session.
// clang-format off
// GoogleTest goes before Xlib, which defines None as a macro.
#include <gtest/gtest.h>
// clang-format on

#include <cmath>
#include <cstdlib>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "Platform/desktop/GtkMenus.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"

namespace quillet::desktop {
namespace {

using test::pumpFor;
using test::pumpUntil;

// Builds GTK menus from Menu models and inspects the widgets, then shows menus through
// GtkMenuPopper and drives them with GTK calls and XTest input. The build tests read labels, check
// states, images and paths straight from the widget tree, without showing anything. The popper
// tests wait until a menu is mapped, choose or dismiss, pump the main loop and compare the
// journal's order of events. That order is the central rule: the close callback, then the
// delegate's menuDidClose, then the chosen item's action.
std::vector<GtkWidget*> itemsOf(GtkWidget* shell) {
  std::vector<GtkWidget*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child != nullptr; child = child->next) {
    items.push_back(GTK_WIDGET(child->data));
  }
  // The list is the caller's to free, but the widgets in it still belong to the container, so only
  // the list goes.
  g_list_free(children);
  return items;
}

// The first widget of `type` inside `widget` (the item's label or image sits in a box when there is an image).
GtkWidget* findInside(GtkWidget* widget, GType type) {
  // The widget itself is tested before its children, so a label that is the item's direct child is
  // found as well as one inside a box. The search goes depth first and the first match wins.
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) {
    return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) {
    return nullptr;
  }
  for (GtkWidget* child : itemsOf(widget)) {
    if (GtkWidget* found = findInside(child, type)) {
      return found;
    }
  }
  return nullptr;
}

// Gives null when the item has no child or no label inside it. A GtkAccelLabel is also a GtkLabel,
// so items with a shortcut are found the same way.
GtkLabel* labelOf(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  return child != nullptr ? GTK_LABEL(findInside(child, GTK_TYPE_LABEL)) : nullptr;
}

// The default action does nothing but is not null, because an item without an action or a submenu
// is insensitive in an autoenabling menu. Pass nullptr to make a pure submenu holder.
std::shared_ptr<MenuItem> item(
    const std::string& title, MenuItem::Action action = [](MenuItem&) {}) {
  auto made = std::make_shared<MenuItem>();
  made->title = title;
  made->action = std::move(action);
  return made;
}

// The pixel size and the display size are separate: width and height fix the buffer at four bytes
// a pixel (4 by 4 gives 64 bytes), while `display` is the size the menu should show.
std::shared_ptr<Image> image(int width, int height, Size display) {
  auto made =
      std::make_shared<Image>(width, height, std::vector<uint8_t>(static_cast<size_t>(width * height * 4), 200));
  made->setSize(display);
  return made;
}

// A widget built by buildGtkMenu, ended as its owner must.
struct BuiltMenu {
  GtkWidget* widget;
  explicit BuiltMenu(GtkWidget* built) : widget(built) {}
  // Destroying comes first, while the reference held here still keeps the object valid; the unref
  // then gives up that reference. In the other order the destroy could touch a freed widget.
  ~BuiltMenu() {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
  // A copy would destroy and unref the same widget a second time.
  BuiltMenu(const BuiltMenu&) = delete;
  BuiltMenu& operator=(const BuiltMenu&) = delete;
  std::vector<GtkWidget*> items() const { return itemsOf(widget); }
};

class GtkMenuBuildTest : public test::DesktopTest {
 protected:
  // The activation callback captures the fixture and appends the index path of the activated item
  // to `activated`. The result is owned by the test body, so the widgets go before the fixture
  // does.
  std::unique_ptr<BuiltMenu> build(const Menu& menu) {
    return std::make_unique<BuiltMenu>(
        buildGtkMenu(menu, log, [this](const std::vector<size_t>& path) { activated.push_back(path); }));
  }

  sim::SimSystemLog log;
  std::vector<std::vector<size_t>> activated;
};

TEST_F(GtkMenuBuildTest, PlainTitlesShowAsTheyAreWithoutMnemonicsOrMarkup) {
  // Each title would break under a different mistake: an underscore read as a mnemonic, an
  // ampersand or tag read as markup, an empty title left without a label, and a two-byte UTF-8
  // character damaged on the way.
  const std::vector<std::string> titles = {"Save_As", "_Quit", "Tom & Jerry", "<b>not bold</b>", "", "caf\xc3\xa9"};
  Menu menu;
  for (const std::string& title : titles) {
    menu.addItem(item(title));
  }
  auto built = build(menu);
  const std::vector<GtkWidget*> items = built->items();
  ASSERT_EQ(items.size(), titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    GtkLabel* label = labelOf(items[i]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(gtk_label_get_text(label)), titles[i]);
    EXPECT_FALSE(gtk_label_get_use_underline(label));
    EXPECT_FALSE(gtk_label_get_use_markup(label));
    // GDK_KEY_VoidSymbol is GTK's answer for a label that has no mnemonic.
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(label), static_cast<guint>(GDK_KEY_VoidSymbol));
  }
}

TEST_F(GtkMenuBuildTest, InvalidUtf8TitleIsShownRepairedRatherThanDropped) {
  Menu menu;
  // The literal is split because a hex escape takes every hex digit that follows: written as one
  // piece, c and d would become part of the escape. The byte 0xff can never occur in valid UTF-8.
  menu.addItem(
      item("ab\xff"
           "cd"));
  auto built = build(menu);
  GtkLabel* label = labelOf(built->items().at(0));
  ASSERT_NE(label, nullptr);
  const std::string text = gtk_label_get_text(label);
  EXPECT_TRUE(g_utf8_validate(text.c_str(), -1, nullptr));
  // Only the text on both sides of the bad byte is fixed, so any valid replacement between them
  // passes.
  EXPECT_EQ(text.substr(0, 2), "ab");
  EXPECT_EQ(text.substr(text.size() - 2), "cd");
}

TEST_F(GtkMenuBuildTest, StyledTitleIsMarkupOnTheLabel) {
  Menu menu;
  auto styled = item("ignored");
  StyledText text;
  TextRun bold;
  // The angle brackets here and the ampersand in the next run must be escaped when the runs become
  // markup, or Pango would take them for tags and entities.
  bold.text = "Bold <1>";
  bold.bold = true;
  TextRun plain;
  plain.text = " & plain_";
  text.runs = {bold, plain};
  styled->attributedTitle = text;
  menu.addItem(styled);
  auto built = build(menu);
  GtkLabel* label = labelOf(built->items().at(0));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(gtk_label_get_use_markup(label));
  // gtk_label_get_text gives the text after markup is parsed, so literal brackets and the
  // ampersand show that escaping worked. The title "ignored" must not appear, since the styled
  // title takes its place.
  EXPECT_EQ(std::string(gtk_label_get_text(label)), "Bold <1> & plain_");

  // The weight comes from the markup, so it is on the layout, not in gtk_label_get_attributes.
  PangoAttrList* attributes = pango_layout_get_attributes(gtk_label_get_layout(label));
  ASSERT_NE(attributes, nullptr);
  bool boldFound = false;
  PangoAttrIterator* iterator = pango_attr_list_get_iterator(attributes);
  // Walks the attribute ranges one by one. Ranges are counted in bytes, so the bold run "Bold <1>"
  // must cover exactly 0 to 8.
  do {
    int start = 0;
    int end = 0;
    pango_attr_iterator_range(iterator, &start, &end);
    // The answer is null for a range that sets no weight, such as the plain run. The attribute
    // belongs to the list and is not freed here.
    const auto* weight = reinterpret_cast<const PangoAttrInt*>(pango_attr_iterator_get(iterator, PANGO_ATTR_WEIGHT));
    if (weight != nullptr && weight->value >= PANGO_WEIGHT_BOLD) {
      EXPECT_EQ(start, 0);
      EXPECT_EQ(end, static_cast<int>(bold.text.size()));
      boldFound = true;
    }
  } while (pango_attr_iterator_next(iterator));
  pango_attr_iterator_destroy(iterator);
  EXPECT_TRUE(boldFound);
}

TEST_F(GtkMenuBuildTest, SeparatorsAndCheckStates) {
  Menu menu;
  auto on = item("on");
  on->state = kMenuItemStateOn;
  auto mixed = item("mixed");
  mixed->state = kMenuItemStateMixed;
  auto off = item("off");
  off->state = kMenuItemStateOff;
  menu.addItem(on);
  menu.addItem(mixed);
  menu.addItem(MenuItem::separatorItem());
  menu.addItem(off);
  auto built = build(menu);
  const std::vector<GtkWidget*> items = built->items();
  ASSERT_EQ(items.size(), 4U);

  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[0]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[0])));
  EXPECT_FALSE(gtk_check_menu_item_get_inconsistent(GTK_CHECK_MENU_ITEM(items[0])));

  // A mixed item is inconsistent but not active. GTK keeps these as two separate flags, so both
  // are checked.
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]));
  EXPECT_TRUE(gtk_check_menu_item_get_inconsistent(GTK_CHECK_MENU_ITEM(items[1])));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));

  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));
  // Off items are plain (their labels still line up with checked ones: see the popper's tests).
  EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(items[3]));
  EXPECT_STREQ(gtk_label_get_text(labelOf(items[3])), "off");
}

TEST_F(GtkMenuBuildTest, SensitivityFollowsEnabledAndAutoenabling) {
  // The cases amount to one rule: an item is sensitive when it is enabled and either autoenabling
  // is off or it has an action or a submenu. For "no action, autoenabling" the item is enabled,
  // but none of the three alternatives holds, so it is insensitive.
  struct Case {
    const char* name;
    bool enabled;
    bool action;
    bool submenu;
    bool autoenables;
    bool sensitive;
  };
  const Case cases[] = {
      {"enabled with action", true, true, false, true, true},
      {"disabled with action", false, true, false, true, false},
      {"no action, autoenabling", true, false, false, true, false},
      {"no action, not autoenabling", true, false, false, false, true},
      {"submenu holder without action", true, false, true, true, true},
      {"disabled, not autoenabling", false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Menu menu;
    menu.autoenablesItems = c.autoenables;
    auto made = item(c.name);
    made->enabled = c.enabled;
    // item() supplies an action that does nothing, so it has to be cleared to get an item without
    // one.
    if (!c.action) {
      made->action = nullptr;
    }
    if (c.submenu) {
      made->submenu = std::make_shared<Menu>();
      made->submenu->addItem(item("inside"));
    }
    menu.addItem(made);
    auto built = build(menu);
    EXPECT_EQ(static_cast<bool>(gtk_widget_get_sensitive(built->items().at(0))), c.sensitive);
  }
}

TEST_F(GtkMenuBuildTest, ImagesSitBesideTheLabelAtTheirDisplaySize) {
  Menu menu;
  auto plain = item("with image");
  // Sixteen pixels are to be shown at 16 by 12, so the pixbuf must be scaled, and by different
  // factors across and down.
  plain->image = image(4, 4, Size{16, 12});
  auto checked = item("checked with image");
  checked->state = kMenuItemStateOn;
  checked->image = image(8, 8, Size{8, 8});
  auto broken = item("broken image");
  // A 4 by 4 image needs 64 bytes and gets 10, so it cannot be drawn. The item must still appear
  // with its label, and the log must name the image.
  broken->image = std::make_shared<Image>(4, 4, std::vector<uint8_t>(10, 0), "broken.png");
  menu.addItem(plain);
  menu.addItem(checked);
  menu.addItem(broken);
  auto built = build(menu);
  const std::vector<GtkWidget*> items = built->items();
  ASSERT_EQ(items.size(), 3U);

  struct Expected {
    int width;
    int height;
    const char* label;
  };
  const Expected expected[] = {{16, 12, "with image"}, {8, 8, "checked with image"}};
  // Covers the two usable images only; the broken one is checked after the loop.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].label);
    GtkWidget* shown = findInside(items[i], GTK_TYPE_IMAGE);
    ASSERT_NE(shown, nullptr);
    GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(shown));
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), expected[i].width);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), expected[i].height);
    EXPECT_STREQ(gtk_label_get_text(labelOf(items[i])), expected[i].label);
  }
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));

  EXPECT_EQ(findInside(items[2], GTK_TYPE_IMAGE), nullptr);
  EXPECT_STREQ(gtk_label_get_text(labelOf(items[2])), "broken image");
  EXPECT_FALSE(log.linesContaining("broken.png").empty());
}

TEST_F(GtkMenuBuildTest, KeyEquivalentIsShownAsAccelerator) {
  Menu menu;
  auto quit = item("Quit");
  quit->keyEquivalent = "q";
  auto shifted = item("Shifted");
  shifted->keyEquivalent = "S";
  auto none = item("None");
  menu.addItem(quit);
  menu.addItem(shifted);
  menu.addItem(none);
  auto built = build(menu);
  const std::vector<GtkWidget*> items = built->items();

  guint key = 0;
  GdkModifierType modifiers{};
  ASSERT_TRUE(GTK_IS_ACCEL_LABEL(labelOf(items[0])));
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(labelOf(items[0])), &key, &modifiers);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_q));
  EXPECT_EQ(modifiers, GDK_CONTROL_MASK);

  // An uppercase key equivalent means Shift: "S" becomes the lowercase key s with Control and
  // Shift, while "q" above gets Control alone.
  ASSERT_TRUE(GTK_IS_ACCEL_LABEL(labelOf(items[1])));
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(labelOf(items[1])), &key, &modifiers);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_s));
  EXPECT_EQ(modifiers, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));

  // Without a key equivalent the item has an ordinary label, not an accelerator label with an
  // empty shortcut.
  EXPECT_FALSE(GTK_IS_ACCEL_LABEL(labelOf(items[2])));
  EXPECT_STREQ(gtk_label_get_text(labelOf(items[1])), "Shifted");
}

// Builds a chain of `depth` submenus, each holding one holder item, and answers the innermost menu.
std::shared_ptr<Menu> nested(Menu& root, size_t depth) {
  Menu* current = &root;
  std::shared_ptr<Menu> last;
  for (size_t level = 0; level < depth; ++level) {
    // The leaf is added before the holder, so at each level the leaf has index 0 and the holder
    // index 1. The paths expected by the nesting test rest on this order.
    current->addItem(item("leaf " + std::to_string(level)));
    auto holder = item("holder " + std::to_string(level), nullptr);
    holder->submenu = std::make_shared<Menu>();
    current->addItem(holder);
    last = holder->submenu;
    // The raw pointer stays valid because the holder item, already in the parent menu, owns the
    // submenu.
    current = last.get();
  }
  current->addItem(item("deepest"));
  return last;
}

TEST_F(GtkMenuBuildTest, SubmenusNestAndItemsKnowTheirPaths) {
  for (size_t depth : {size_t{3}, size_t{70}}) {
    SCOPED_TRACE(depth);
    Menu menu;
    nested(menu, depth);
    auto built = build(menu);
    GtkWidget* shell = built->widget;
    // Holds the path of the current shell and gains a 1 for each holder passed. At depth 3 the
    // deepest item ends up at 1, 1, 1, 0; at depth 70 its path has 71 indexes.
    std::vector<size_t> expectedPath;
    for (size_t level = 0; level < depth; ++level) {
      const std::vector<GtkWidget*> items = itemsOf(shell);
      ASSERT_EQ(items.size(), 2U);
      std::vector<size_t> leafPath = expectedPath;
      leafPath.push_back(0);
      EXPECT_EQ(gtkMenuItemPath(items[0]), leafPath);
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[1]));
      ASSERT_NE(submenu, nullptr) << "level " << level;
      // A holder is not a choice.
      EXPECT_TRUE(gtkMenuItemPath(items[1]).empty());
      expectedPath.push_back(1);
      shell = submenu;
    }
    const std::vector<GtkWidget*> innermost = itemsOf(shell);
    ASSERT_EQ(innermost.size(), 1U);
    expectedPath.push_back(0);
    EXPECT_EQ(gtkMenuItemPath(innermost[0]), expectedPath);
    EXPECT_STREQ(gtk_label_get_text(labelOf(innermost[0])), "deepest");

    // Activating the widget must report the same path through the callback as gtkMenuItemPath
    // reads from it.
    gtk_widget_activate(innermost[0]);
    ASSERT_EQ(activated.size(), 1U);
    EXPECT_EQ(activated[0], expectedPath);
    // The record is shared by both depths, so it is emptied for the next round to count from zero
    // again.
    activated.clear();
  }
}

TEST_F(GtkMenuBuildTest, MenuThatHoldsItselfIsBuiltOnceWithALogLine) {
  auto menu = std::make_shared<Menu>();
  menu->addItem(item("first"));
  auto loop = item("loop", nullptr);
  // The menu is now its own submenu, so a builder that followed submenus blindly would never end.
  // Adding the same holder twice also checks that one model item can give two widgets.
  loop->submenu = menu;
  menu->addItem(loop);
  menu->addItem(loop);
  auto built = build(*menu);
  const std::vector<GtkWidget*> items = built->items();
  ASSERT_EQ(items.size(), 3U);
  // The loop is cut at the holder: it keeps its place in the menu but has no submenu and cannot be
  // selected.
  EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[1])), nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(items[1]));
  EXPECT_FALSE(log.linesContaining("submenu").empty());
  menu->items.clear();  // the cycle would keep the model alive
}

// Records, in order, what closing and choosing did.
class Journal : public MenuDelegate {
 public:
  void menuWillOpen(Menu& menu) override { opens.push_back(menu.title); }
  void menuDidClose(Menu& menu) override { events.push_back("didClose " + menu.title); }
  // The returned callback captures the journal, so the journal must outlive whatever may still
  // call it. The same holds for action().
  std::function<void()> closed(const std::string& name) {
    return [this, name] { events.push_back("closed " + name); };
  }
  MenuItem::Action action(const std::string& name) {
    return [this, name](MenuItem&) { events.push_back("action " + name); };
  }
  std::vector<std::string> events;
  /// The menus told that they open, in order (apart from `events`).
  std::vector<std::string> opens;
};

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// With no source window and the root as destination, x and y are absolute root coordinates. XSync
// waits until the server has handled the move, so later steps can count on it.
void movePointer(int x, int y) {
  Display* display = xDisplay();
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
}

// A shown GTK menu sits in a toplevel window of its own, so that window is measured, in root
// coordinates. The frame stays all zeros while the window does not exist.
GdkRectangle menuFrame(GtkWidget* menu) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
  GdkRectangle frame{0, 0, 0, 0};
  if (window != nullptr) {
    gdk_window_get_origin(window, &frame.x, &frame.y);
    frame.width = gdk_window_get_width(window);
    frame.height = gdk_window_get_height(window);
  }
  return frame;
}

// Null counts as not mapped, so this can be polled directly with shownMenu().
bool isMapped(GtkWidget* menu) { return menu != nullptr && gtk_widget_get_mapped(gtk_widget_get_toplevel(menu)); }

class GtkMenuPopperTest : public test::DesktopTest {
 protected:
  // Members are destroyed in reverse order, the journal before the popper. Closing the menu and
  // pumping here lets queued callbacks run while the journal still exists.
  void TearDown() override {
    popper.closeMenu();
    pumpFor(std::chrono::milliseconds(20));
  }

  // The tests rely on the order: One is 0, Two is 1, Disabled is 2, and an item added later is 3.
  // The disabled item has an action too, so running it by mistake would show in the journal.
  std::shared_ptr<Menu> threeItems(const std::string& title) {
    auto menu = std::make_shared<Menu>();
    menu->title = title;
    menu->delegate = &journal;
    menu->addItem(item("One", journal.action(title + " One")));
    menu->addItem(item("Two", journal.action(title + " Two")));
    auto disabled = item("Disabled", journal.action(title + " Disabled"));
    disabled->enabled = false;
    menu->addItem(disabled);
    return menu;
  }

  // A timeout is recorded as a failure but does not stop the test, so callers check the result for
  // null before using it.
  GtkWidget* shownAndMapped() {
    EXPECT_TRUE(pumpUntil([this] { return isMapped(popper.shownMenu()); })) << "the menu never mapped";
    return popper.shownMenu();
  }

  sim::SimSystemLog log;
  GtkMenuPopper popper{log};
  Journal journal;
};

TEST_F(GtkMenuPopperTest, PopUpAtPointerShowsTheMenuAtThePointer) {
  movePointer(300, 200);
  popper.popUpAtPointer(threeItems("root"), journal.closed("root"));
  EXPECT_TRUE(popper.isShowing());
  GtkWidget* menu = shownAndMapped();
  ASSERT_NE(menu, nullptr);
  const GdkRectangle frame = menuFrame(menu);
  EXPECT_NEAR(frame.x, 300, 8);
  EXPECT_NEAR(frame.y, 200, 8);
  EXPECT_TRUE(journal.events.empty());
}

TEST_F(GtkMenuPopperTest, PopUpAtPutsTheTopLeftAtThePointAndStaysOnTheScreen) {
  // An empty close callback is accepted; the menu is shown and closed without it.
  popper.popUpAt(threeItems("root"), Point{400, 300}, {});
  GtkWidget* menu = shownAndMapped();
  ASSERT_NE(menu, nullptr);
  GdkRectangle frame = menuFrame(menu);
  EXPECT_NEAR(frame.x, 400, 8);
  EXPECT_NEAR(frame.y, 300, 8);

  // Near the bottom-right corner the menu is moved back onto the screen, still next to the point.
  popper.popUpAt(threeItems("corner"), Point{1275, 1020}, {});
  menu = shownAndMapped();
  ASSERT_NE(menu, nullptr);
  frame = menuFrame(menu);
  EXPECT_GE(frame.x, 0);
  EXPECT_GE(frame.y, 0);
  EXPECT_LE(frame.x + frame.width, 1280);
  EXPECT_LE(frame.y + frame.height, 1024);
  // Together with the upper bounds this pins the corner tightly: the right edge must lie between
  // 1267 and 1280 and the bottom edge between 1012 and 1024.
  EXPECT_GE(frame.x + frame.width, 1275 - 8);
  EXPECT_GE(frame.y + frame.height, 1020 - 8);
}

TEST_F(GtkMenuPopperTest, LabelsOfCheckedAndPlainItemsLineUp) {
  auto menu = std::make_shared<Menu>();
  auto on = item("Checked");
  on->state = kMenuItemStateOn;
  auto mixed = item("Mixed");
  mixed->state = kMenuItemStateMixed;
  menu->addItem(on);
  menu->addItem(item("Plain"));
  menu->addItem(mixed);
  popper.popUpAt(menu, Point{100, 100}, {});
  GtkWidget* shown = shownAndMapped();
  ASSERT_NE(shown, nullptr);
  std::vector<int> lefts;
  for (GtkWidget* child : itemsOf(shown)) {
    int x = 0;
    int y = 0;
    // Converts each label's left edge into the menu's coordinates. Positions exist only once the
    // menu is laid out, hence the wait for mapping above.
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(labelOf(child)), shown, 0, 0, &x, &y));
    lefts.push_back(x);
  }
  ASSERT_EQ(lefts.size(), 3U);
  EXPECT_EQ(lefts[1], lefts[0]);
  EXPECT_EQ(lefts[2], lefts[0]);
}

TEST_F(GtkMenuPopperTest, ChoosingClosesThenTellsTheDelegateThenRunsTheAction) {
  auto menu = threeItems("root");
  // The holder becomes item 3, after the three standard ones. Its submenu has no delegate, so
  // closing it adds nothing to the journal and both cases expect the same three events.
  auto holder = item("More", nullptr);
  holder->submenu = std::make_shared<Menu>();
  holder->submenu->addItem(item("Inner A", journal.action("Inner A")));
  holder->submenu->addItem(item("Inner B", journal.action("Inner B")));
  menu->addItem(holder);

  struct Case {
    const char* name;
    bool inSubmenu;
    size_t index;
    std::string action;
  };
  const Case cases[] = {{"top level", false, 1, "action root Two"}, {"in a submenu", true, 1, "action Inner B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.events.clear();
    popper.popUpAt(menu, Point{100, 100}, journal.closed("root"));
    GtkWidget* shown = shownAndMapped();
    ASSERT_NE(shown, nullptr);
    GtkWidget* shell = shown;
    if (c.inSubmenu) {
      shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(itemsOf(shown).at(3)));
      ASSERT_NE(shell, nullptr);
    }
    // TRUE makes GTK close the whole menu along with the activation. The popper stops showing at
    // once, but the callbacks are awaited from the main loop.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(shell), itemsOf(shell).at(c.index), TRUE);
    EXPECT_FALSE(popper.isShowing());
    ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 3; }));
    // The extra time would let an unwanted fourth event, such as a second close, reach the journal
    // before the comparison.
    pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"closed root", "didClose root", c.action}));
  }
}

TEST_F(GtkMenuPopperTest, ClickingWithThePointerChoosesOnlyEnabledItems) {
  popper.popUpAt(threeItems("root"), Point{200, 200}, journal.closed("root"));
  GtkWidget* menu = shownAndMapped();
  ASSERT_NE(menu, nullptr);
  Display* display = xDisplay();
  // Only moves the pointer onto the item and waits for GTK to select it; the button is pressed by
  // `click`. The result is false if the item is not selected within 500 milliseconds.
  auto clickOn = [&](GtkWidget* target) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(target), &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(target, &allocation);
    // Item windows are the menu's own: the allocation is relative to it.
    movePointer(x + allocation.x + allocation.width / 2, y + allocation.y + allocation.height / 2);
    // Goes one pixel below the warped position, so that the pointer really moves over the item and
    // GTK gets a motion event.
    XTestFakeMotionEvent(display, -1, x + allocation.x + allocation.width / 2,
                         y + allocation.y + allocation.height / 2 + 1, CurrentTime);
    XSync(display, False);
    return pumpUntil([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == target; },
                     std::chrono::milliseconds(500));
  };
  // Presses and releases the first button wherever the pointer is, so clickOn has to come first.
  auto click = [&] {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  };

  // A disabled item cannot even be selected; a click on it leaves the menu up.
  EXPECT_FALSE(clickOn(itemsOf(menu).at(2)));
  click();
  pumpFor(std::chrono::milliseconds(150));
  EXPECT_TRUE(popper.isShowing());
  EXPECT_TRUE(journal.events.empty());

  ASSERT_TRUE(clickOn(itemsOf(menu).at(0)));
  click();
  ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 3; }));
  EXPECT_EQ(journal.events, (std::vector<std::string>{"closed root", "didClose root", "action root One"}));
  EXPECT_FALSE(popper.isShowing());
}

TEST_F(GtkMenuPopperTest, DismissingClosesOnceWithoutAction) {
  enum class Dismissal { ClickOutside, GtkDeactivate, CloseMenu };
  struct Case {
    const char* name;
    Dismissal how;
  };
  const Case cases[] = {{"clicked outside", Dismissal::ClickOutside},
                        {"deactivated by GTK", Dismissal::GtkDeactivate},
                        {"closeMenu", Dismissal::CloseMenu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.events.clear();
    popper.popUpAt(threeItems("root"), Point{150, 150}, journal.closed("root"));
    GtkWidget* menu = shownAndMapped();
    ASSERT_NE(menu, nullptr);
    switch (c.how) {
      case Dismissal::ClickOutside: {
        Display* display = xDisplay();
        // The menu opens at 150, 150, so this point is well outside it.
        movePointer(900, 700);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 2; }));
        EXPECT_FALSE(popper.isShowing());
        break;
      }
      case Dismissal::GtkDeactivate:
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        EXPECT_FALSE(popper.isShowing());
        ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 2; }));
        break;
      case Dismissal::CloseMenu:
        popper.closeMenu();  // synchronous
        EXPECT_FALSE(popper.isShowing());
        // Must come before the main loop runs again, since a closed menu's widget is destroyed
        // from there and `menu` would then dangle.
        EXPECT_FALSE(isMapped(menu));
        break;
    }
    // Gives a second closing time to show up; whatever the way of dismissal, exactly two events
    // may be recorded and no action.
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"closed root", "didClose root"}));
  }
  // Nothing is left to close.
  journal.events.clear();
  popper.closeMenu();
  EXPECT_TRUE(journal.events.empty());
}

TEST_F(GtkMenuPopperTest, ClosedMenuIsDestroyedFromTheMainLoop) {
  popper.popUpAt(threeItems("root"), Point{150, 150}, {});
  GtkWidget* menu = shownAndMapped();
  ASSERT_NE(menu, nullptr);
  void* watched = menu;
  // GObject sets `watched` to null when the menu is disposed of, so its end can be seen without
  // touching the widget.
  g_object_add_weak_pointer(G_OBJECT(menu), &watched);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  EXPECT_TRUE(pumpUntil([&] { return watched == nullptr; }));
  // If the menu is still alive, the weak pointer has to be removed, or GObject would later write
  // to a local variable that is gone.
  if (watched != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(menu), &watched);
  }
}

TEST_F(GtkMenuPopperTest, SecondPopUpDismissesTheFirstOnce) {
  popper.popUpAt(threeItems("first"), Point{100, 100}, journal.closed("first"));
  ASSERT_NE(shownAndMapped(), nullptr);
  popper.popUpAt(threeItems("second"), Point{300, 300}, journal.closed("second"));
  // The first is closed before the second is shown.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"closed first", "didClose first"}));
  GtkWidget* second = shownAndMapped();
  ASSERT_NE(second, nullptr);
  EXPECT_NEAR(menuFrame(second).x, 300, 8);
  // The first menu's closing was already told inside popUpAt. The count must stay at 2, so nothing
  // queued for it may tell it again.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(journal.events.size(), 2U);
  EXPECT_TRUE(popper.isShowing());
}

TEST_F(GtkMenuPopperTest, MenuOpenedWhileTheFirstClosesIsDismissedBeforeTheNextShows) {
  auto sneaky = threeItems("sneaky");
  // This callback runs in the middle of the second popUpAt below. The sequence is: first closes,
  // its callback opens sneaky, first's delegate is told, sneaky is closed in turn, and only then
  // second is shown.
  popper.popUpAt(threeItems("first"), Point{100, 100}, [this, sneaky] {
    journal.events.emplace_back("closed first");
    popper.popUpAt(sneaky, Point{200, 200}, journal.closed("sneaky"));
  });
  ASSERT_NE(shownAndMapped(), nullptr);
  popper.popUpAt(threeItems("second"), Point{300, 300}, journal.closed("second"));
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"closed first", "didClose first", "closed sneaky", "didClose sneaky"}));
  GtkWidget* second = shownAndMapped();
  ASSERT_NE(second, nullptr);
  // Sneaky was placed at 200, so a left edge near 300 shows that the visible menu is the second
  // one.
  EXPECT_NEAR(menuFrame(second).x, 300, 8);
  popper.closeMenu();
  EXPECT_EQ(journal.events.back(), "didClose second");
}

TEST_F(GtkMenuPopperTest, EveryShowingTellsTheOpeningOnceBeforeItsClosing) {
  auto sneaky = threeItems("sneaky");
  popper.popUpAt(threeItems("first"), Point{100, 100}, [this, sneaky] {
    popper.popUpAt(sneaky, Point{200, 200}, journal.closed("sneaky"));
  });
  // The delegate hears of the opening inside popUpAt, before the menu is mapped.
  EXPECT_EQ(journal.opens, (std::vector<std::string>{"first"}));
  ASSERT_NE(shownAndMapped(), nullptr);
  popper.popUpAt(threeItems("second"), Point{300, 300}, journal.closed("second"));
  popper.closeMenu();
  // Sneaky is dismissed without the main loop having run, yet it still gets its opening before its
  // closing.
  EXPECT_EQ(journal.opens, (std::vector<std::string>{"first", "sneaky", "second"}));
  EXPECT_EQ(journal.events, (std::vector<std::string>{"didClose first", "closed sneaky", "didClose sneaky",
                                                      "closed second", "didClose second"}));
}

TEST_F(GtkMenuPopperTest, ActionMayPopUpAnotherMenu) {
  auto next = threeItems("next");
  auto menu = std::make_shared<Menu>();
  menu->title = "root";
  menu->delegate = &journal;
  // The action runs after its own menu has closed, so the new menu is not dismissed along with the
  // old one.
  menu->addItem(item("Open next", [this, next](MenuItem&) {
    journal.events.emplace_back("action open");
    popper.popUpAt(next, Point{500, 400}, journal.closed("next"));
  }));
  popper.popUpAt(menu, Point{100, 100}, journal.closed("root"));
  GtkWidget* shown = shownAndMapped();
  ASSERT_NE(shown, nullptr);
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), itemsOf(shown).at(0), TRUE);
  ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 3; }));
  EXPECT_EQ(journal.events, (std::vector<std::string>{"closed root", "didClose root", "action open"}));
  GtkWidget* second = shownAndMapped();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, shown);
  EXPECT_NEAR(menuFrame(second).x, 500, 8);

  gtk_menu_shell_activate_item(GTK_MENU_SHELL(second), itemsOf(second).at(1), TRUE);
  // Three events from the first menu and three from the second make six; the comparison below
  // skips the first three.
  ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 6; }));
  EXPECT_EQ(std::vector<std::string>(journal.events.begin() + 3, journal.events.end()),
            (std::vector<std::string>{"closed next", "didClose next", "action next Two"}));
}

TEST_F(GtkMenuPopperTest, ModelChangedByTheActionIsKeptAliveAndNoMenuMeansNothing) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &journal;
  std::weak_ptr<Menu> watched = menu;
  menu->addItem(item("Drop", [this](MenuItem& chosen) { journal.events.push_back("action " + chosen.title); }));
  // This drops the test's only strong reference before the action has run. The popper has to keep
  // the model alive until then, because the action still reads the item's title.
  popper.popUpAt(menu, Point{100, 100}, [&menu] { menu.reset(); });  // the host lets go of its menu on close
  GtkWidget* shown = shownAndMapped();
  ASSERT_NE(shown, nullptr);
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), itemsOf(shown).at(0), TRUE);
  ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 2; }));
  // The menu has no title, so the delegate's entry ends in a space. The close callback adds no
  // entry of its own here.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"didClose ", "action Drop"}));
  // Once the action has run, nothing may hold on to the model any longer.
  EXPECT_TRUE(watched.expired());

  // A null menu is ignored altogether: nothing is shown and even the close callback is not called,
  // so the journal stays at two events.
  popper.popUpAt(nullptr, Point{10, 10}, journal.closed("none"));
  EXPECT_FALSE(popper.isShowing());
  EXPECT_EQ(journal.events.size(), 2U);
}

TEST_F(GtkMenuPopperTest, PopperDestroyedWhileShowingRunsNothing) {
  // A popper of its own, so that it can be destroyed in mid-showing while the fixture's popper and
  // journal live on.
  auto local = std::make_unique<GtkMenuPopper>(log);
  local->popUpAt(threeItems("root"), Point{100, 100}, journal.closed("root"));
  ASSERT_TRUE(pumpUntil([&] { return isMapped(local->shownMenu()); }));
  local.reset();
  pumpFor(std::chrono::milliseconds(50));
  // Unlike closeMenu, destruction tells no one: neither the close callback nor the delegate is
  // called, even after the main loop has run.
  EXPECT_TRUE(journal.events.empty());
  // The grab went with the menu: another menu can be shown.
  popper.popUpAt(threeItems("after"), Point{100, 100}, {});
  EXPECT_NE(shownAndMapped(), nullptr);
}

}  // namespace
}  // namespace quillet::desktop
