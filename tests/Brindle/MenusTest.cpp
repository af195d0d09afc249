// Menus built from MenuText: the directives, the cache and the items the
// host adds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/ContextMenuPresenter.h"
#include "Brindle/HostSettings.h"
#include "Brindle/MenuBuilder.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

// Turns C strings into a list of text values. The texts are copied into strings, so pointers into
// temporaries need to last only until the call returns.
List lines(std::initializer_list<const char*> texts) {
  List list;
  for (const char* text : texts) {
    list.emplace_back(std::string(text));
  }
  return list;
}

/// The menu as one line per item: title, then marks for what is set.
std::vector<std::string> outline(const Menu& menu, const std::string& indent = "") {
  std::vector<std::string> out;
  for (const auto& item : menu.items) {
    // A separator is written as a bare rule and skips the rest, so marks set on one would not show
    // in an outline.
    if (item->isSeparatorItem) {
      out.push_back(indent + "----");
      continue;
    }
    // Uses the title as shown, not the plain one: an item with an HTML title appears under its
    // formatted text, as "Bold text" does for the line "Plain".
    std::string line = indent + item->displayTitle();
    if (!item->enabled) {
      line += " [disabled]";
    }
    // Only values other than 0 leave a mark, so the outline "C" for an item also states that its
    // state and tag are 0. On is 1 and mixed is -1.
    if (item->state != 0) {
      line += " [state " + std::to_string(item->state) + "]";
    }
    if (item->tag != 0) {
      line += " [tag " + std::to_string(item->tag) + "]";
    }
    out.push_back(line);
    if (item->submenu) {
      // Each level of submenu adds two spaces to the indent. The strings belong to the temporary
      // vector of the inner call, which lives as long as the loop, so they can be moved out.
      for (std::string& inner : outline(*item->submenu, indent + "  ")) {
        out.push_back(std::move(inner));
      }
    }
  }
  return out;
}

class MenusTest : public ::testing::Test {
 protected:
  // Goes straight to menuWithArray, while the cache and host item tests use
  // menuFromMenuRawTextArray. The action does nothing, since these tests look only at the menu's
  // structure.
  std::shared_ptr<Menu> build(const List& text) {
    return host.delegate.menus().menuWithArray(text, &host.delegate, [](MenuItem&) {});
  }
  /// The keys of the menu cache, most recent first, each its lines joined
  /// by "|".
  std::vector<std::string> cacheKeys() {
    // The bar keeps the boundaries between lines visible: {"ab", "c"} reads "ab|c" and {"a", "bc"}
    // reads "a|bc". That works only for lines without a bar of their own.
    std::vector<std::string> keys;
    for (const auto& [key, menu] : host.delegate.menus().cache().entries()) {
      std::string joined;
      for (size_t i = 0; i < key.size(); ++i) {
        joined += (i > 0 ? "|" : "") + std::string(key.line(i));
      }
      keys.push_back(joined);
    }
    return keys;
  }
  // Built anew with each fixture, so the menu cache and the pending image fetches start out empty
  // in each test.
  test::LuaHost host;
};

struct BuildCase {
  const char* name;
  std::vector<const char*> text;
  std::vector<std::string> outline;
};

class MenuBuildTest : public MenusTest, public ::testing::WithParamInterface<BuildCase> {};

// Builds one menu from the case's lines and compares it as an outline, which covers titles, order,
// nesting, enabled state, state and tag in one comparison.
TEST_P(MenuBuildTest, BuildsTheMenuTheLinesDescribe) {
  List text;
  for (const char* line : GetParam().text) {
    text.emplace_back(std::string(line));
  }
  std::shared_ptr<Menu> menu = build(text);
  EXPECT_EQ(outline(*menu), GetParam().outline);
  // A menu that enables its items automatically, as AppKit menus can, would settle the enabled
  // state itself and could undo what a disable line set.
  EXPECT_FALSE(menu->autoenablesItems);
  EXPECT_EQ(menu->delegate, &host.delegate);
}

// A directive acts on the last item made, so "A", "---state on", "---tag 7" yields one item with
// state 1 and tag 7. An unknown directive such as "---other" becomes a title, and "---title"
// allows a title that starts with dashes. An unknown state word such as "yes" leaves the state at
// 0. The case names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, MenuBuildTest,
    ::testing::Values(
        BuildCase{"TitlesAndSeparators", {"One", "---separatorItem", "Two"}, {"One", "----", "Two"}},
        BuildCase{"Titles", {"---title ---Total", "---other"}, {"---Total", "---other"}},
        BuildCase{"StateAndTag",
                  {"A", "---state on", "---tag 7", "B", "---state mixed", "C", "---state off", "D", "---state yes"},
                  {"A [state 1] [tag 7]", "B [state -1]", "C", "D"}},
        BuildCase{"DisabledKeywordPrefix", {"A", "---disabled"}, {"A [disabled]"}},
        BuildCase{
            "Submenus",
            {"Top", "---submenu", "In 1", "---submenu", "Deep", "---end submenu", "In 2", "---end submenu", "After"},
            {"Top", "  In 1", "    Deep", "  In 2", "After"}},
        // The current item stays the last one made, inside the closed submenu.
        BuildCase{"DisableAfterEndSubmenu",
                  {"Holder", "---submenu", "Inner", "---end submenu", "---disable"},
                  {"Holder", "  Inner [disabled]"}},
        BuildCase{
            "SubmenuBeforeAnyTitleHangsOnNothing", {"---submenu", "Hidden", "---end submenu", "Shown"}, {"Shown"}},
        BuildCase{"DirectivesBeforeAnyTitleDoNothing",
                  {"---disable", "---tag 5", "---state on", "---html <b>x</b>", "First"},
                  {"First"}},
        BuildCase{"ExtraEndSubmenuIsIgnored", {"A", "---end submenu", "B"}, {"A", "B"}},
        BuildCase{"ValuesThatMakeNoItem",
                  {"---fontSize 30", "---imageMaxWidth 10", "---baseURL http://x/", "---contextMenuPositionX 4", "A"},
                  {"A"}},
        BuildCase{"HTMLTitle", {"Plain", "---html <b>Bold</b> text"}, {"Bold text"}}, BuildCase{"EmptyList", {}, {}}),
    [](const ::testing::TestParamInfo<BuildCase>& param) { return std::string(param.param.name); });

// The integer 5 is no text, yet it gives an item titled "5". The action counts by reference, so
// chosen has to outlive any call through the menu.
TEST_F(MenusTest, TitleItemsCarryTheActionAndNonTextLinesBecomeTitles) {
  int chosen = 0;
  List text = lines({"A"});
  text.emplace_back(ScriptValue::int32(5));
  std::shared_ptr<Menu> menu = host.delegate.menus().menuWithArray(text, nullptr, [&](MenuItem&) { ++chosen; });
  ASSERT_EQ(menu->numberOfItems(), 2u);
  EXPECT_EQ(menu->items[1]->title, "5");
  // The path holds one index per menu level, so {0} is the first item of the top menu. The call
  // reports that it ran an action, and the counter shows it ran once.
  EXPECT_TRUE(menu->performActionForItemAtPath({0}));
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(menu->items[0]->tag, 0);
  EXPECT_EQ(menu->items[0]->keyEquivalent, "");
}

// A script can nest submenus without end; past a depth no menu needs, the
// lines go into the deepest submenu and the ends still match.
TEST_F(MenusTest, DeepSubmenusAreMergedIntoTheDeepestAllowed) {
  // 100 levels go a little past the limit. 200000 levels show that the nesting a script asks for
  // does not decide how deep the menu tree becomes.
  for (int levels : {100, 200000}) {
    List text;
    for (int i = 0; i < levels; ++i) {
      // GCC 12 at -O3 takes the string copy here for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      text.emplace_back("L" + std::to_string(i));
#pragma GCC diagnostic pop
      text.emplace_back(std::string("---submenu"));
    }
    text.emplace_back(std::string("Deep"));
    // As many ends as submenu lines, including those past the limit that opened no menu of their
    // own. The line "After" must land at the top level again.
    for (int i = 0; i < levels; ++i) {
      text.emplace_back(std::string("---end submenu"));
    }
    text.emplace_back(std::string("After"));
    std::shared_ptr<Menu> menu = build(text);

    // Only L0, which holds all the nesting, and After stand at the top.
    ASSERT_EQ(menu->numberOfItems(), 2u);
    EXPECT_EQ(menu->items[1]->title, "After");
    size_t depth = 0;
    const Menu* deepest = menu.get();
    // Follows the first item of each menu. The walk stops in the deepest submenu, because its
    // first item holds no further one.
    while (deepest->numberOfItems() > 0 && deepest->items[0]->submenu) {
      deepest = deepest->items[0]->submenu.get();
      ++depth;
    }
    EXPECT_EQ(depth, 64u) << levels;
    // Levels 0 to 63 hold one title each, L0 to L63. The titles from L64 on share the deepest
    // submenu with "Deep": for 100 levels that is 36 titles plus one, 37 items.
    EXPECT_EQ(deepest->numberOfItems(), static_cast<size_t>(levels - 64 + 1)) << levels;
    EXPECT_EQ(deepest->items.back()->title, "Deep");
  }
  EXPECT_EQ(host.sim.log.linesContaining("nested deeper than 64 levels").size(), 2u);  // once per build
}

TEST_F(MenusTest, ImagesAreScaledByTheLimitsInForceAtTheirLine) {
  const std::string image = host.dir.path() + "/i.png";
  test::writePNG(image, 32, 20);
  // A limit line applies to the image lines after it and stays in force, so "Small" is subject to
  // both the width of 16 and the height of 8. The c_str() pointers refer to temporaries that live
  // until the end of this whole statement, by which time lines() has copied them.
  std::shared_ptr<Menu> menu =
      build(lines({"Full", ("---image " + image).c_str(), "---imageMaxWidth 16", "Half", ("---image " + image).c_str(),
                   "---imageMaxHeight 8", "Small", ("---image " + image).c_str(), "None", "---image /no/such.png"}));
  ASSERT_EQ(menu->numberOfItems(), 4u);
  ASSERT_TRUE(menu->items[0]->image && menu->items[1]->image && menu->items[2]->image);
  EXPECT_EQ(menu->items[0]->image->size(), (Size{32, 20}));
  EXPECT_EQ(menu->items[1]->image->size(), (Size{16, 10}));
  // The 32 × 20 image is scaled by the tighter limit: 16/32 is 0.5 and 8/20 is 0.4, so it becomes
  // 12.8 × 8. The width is not rounded to whole points, hence the comparison with a tolerance.
  EXPECT_NEAR(menu->items[2]->image->size().width, 12.8, 1e-9);
  EXPECT_EQ(menu->items[2]->image->size().height, 8);
  // A file that cannot be read costs the item its image but not its place in the menu.
  EXPECT_FALSE(menu->items[3]->image);
}

/// An image of `width` × `height` pixels, as a fetch would deliver it.
std::shared_ptr<Image> remoteImage(int width, int height) {
  // Four bytes for each pixel, all 255. The factors are converted before multiplying, so the
  // product is computed as size_t and not as int.
  return std::make_shared<Image>(
      width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255));
}

TEST_F(MenusTest, ARemoteImageArrivesAfterTheMenuIsBuiltScaledByTheLimitsOfItsLine) {
  std::shared_ptr<Menu> menu = build(lines({"Full", "---image http://h/i.png", "---imageMaxWidth 16", "Half",
                                            "---image https://h/i.png", "Other", "---image http://h/other.png"}));
  ASSERT_EQ(menu->numberOfItems(), 3u);
  EXPECT_FALSE(menu->items[0]->image || menu->items[1]->image || menu->items[2]->image);
  // Fetches are started in the order of the lines, one for each address; the same path under http
  // and https counts as two.
  EXPECT_EQ(host.sim.images.pendingURLs(),
            (std::vector<std::string>{"http://h/i.png", "https://h/i.png", "http://h/other.png"}));

  // deliver returns how many waiting fetches it answered, so 1 shows that just one item was
  // waiting for this address.
  EXPECT_EQ(host.sim.images.deliver("http://h/i.png", remoteImage(32, 20)), 1u);
  EXPECT_EQ(host.sim.images.deliver("https://h/i.png", remoteImage(32, 20)), 1u);
  EXPECT_FALSE(menu->items[0]->image);  // delivered through the run loop, not inside the call
  host.sim.runLoop.runPending();
  ASSERT_TRUE(menu->items[0]->image && menu->items[1]->image);
  // The width limit was already set when this image arrived, yet it stays at 32 × 20: the limits
  // are those at its own line, before "---imageMaxWidth 16". The second item's line comes after
  // it, so 32 × 20 is halved to 16 × 10.
  EXPECT_EQ(menu->items[0]->image->size(), (Size{32, 20}));
  EXPECT_EQ(menu->items[1]->image->size(), (Size{16, 10}));

  // A null image stands for a fetch that failed. The item stays in the menu without an image.
  host.sim.images.deliver("http://h/other.png", nullptr);  // a failed fetch
  host.sim.runLoop.runPending();
  EXPECT_FALSE(menu->items[2]->image);
}

// When the platform already knows the outcome, the builder uses it during the build: the test
// never runs the loop, yet the first item has its image.
TEST_F(MenusTest, CachedAndKnownFailingRemoteImagesAnswerAtOnce) {
  host.sim.images.cached["http://h/cached.png"] = remoteImage(32, 20);
  host.sim.images.failing.emplace_back("http://h/failing.png");
  std::shared_ptr<Menu> menu =
      build(lines({"---imageMaxWidth 16", "A", "---image http://h/cached.png", "B", "---image http://h/failing.png"}));
  ASSERT_TRUE(menu->items[0]->image);
  EXPECT_EQ(menu->items[0]->image->size(), (Size{16, 10}));
  EXPECT_EQ(host.sim.images.cached["http://h/cached.png"]->size(), (Size{32, 20}));  // scaled a copy
  EXPECT_FALSE(menu->items[1]->image);
  // Neither address led to a fetch, not even the one known to fail.
  EXPECT_TRUE(host.sim.images.pendingURLs().empty());
}

TEST_F(MenusTest, ALaterImageLineOfTheItemWinsOverOneStillOnItsWay) {
  const std::string file = host.dir.path() + "/i.png";
  test::writePNG(file, 12, 12);
  struct Case {
    const char* name;
    std::vector<std::string> imageLines;
    // The three sources have widths of their own, 12 for the file, 5 for the new image and 7 for
    // the slow one, so the width tells which of them the item shows.
    int shownWidth;  // 0: no image
  };
  const Case cases[] = {
      {"a file after a remote image", {"---image http://h/slow.png", "---image " + file}, 12},
      {"a remote image after a remote image", {"---image http://h/slow.png", "---image http://h/new.png"}, 5},
      // A line that gives no image changes nothing, so the earlier fetch still counts.
      {"a missing file after a remote image", {"---image http://h/slow.png", "---image /no/such.png"}, 7},
  };
  for (const Case& c : cases) {
    List text = lines({"A"});
    for (const std::string& line : c.imageLines) {
      text.emplace_back(line);
    }
    std::shared_ptr<Menu> menu = build(text);
    // The newer image is delivered before the slow one, the order in which a late arrival could
    // overwrite it. In the cases without this address nothing waits for it and the call has no
    // effect.
    host.sim.images.deliver("http://h/new.png", remoteImage(5, 5));
    host.sim.runLoop.runPending();
    // Arrives last in each case. Only the third item still takes it: a missing file does not
    // replace the fetch, so the width is 7 there and stays at 12 and 5 in the others.
    host.sim.images.deliver("http://h/slow.png", remoteImage(7, 7));
    host.sim.runLoop.runPending();
    const std::shared_ptr<Image>& image = menu->items[0]->image;
    EXPECT_EQ(image ? image->pixelWidth() : 0, c.shownWidth) << c.name;
  }
}

TEST_F(MenusTest, AnImageForAMenuNobodyHoldsIsDropped) {
  std::weak_ptr<MenuItem> item;
  {
    std::shared_ptr<Menu> menu = build(lines({"A", "---image http://h/i.png"}));
    item = menu->items[0];
  }
  // The pending fetch must not keep the item alive; with an owning pointer in its callback the
  // item would last until the image came.
  EXPECT_TRUE(item.expired());
  // Letting go of the menu does not cancel the fetch. It is still answered, and the callback has
  // to cope with an item that is gone.
  EXPECT_EQ(host.sim.images.deliver("http://h/i.png", remoteImage(4, 4)), 1u);
  EXPECT_EQ(host.sim.runLoop.runPending(), 1u);  // runs, and finds nothing to set

  // An item kept alive without its menu gets nothing either.
  std::shared_ptr<MenuItem> kept;
  {
    // The submenu is left open at the end of the list, which is accepted. The inner item alone is
    // kept, while both menus are released at the end of the block.
    std::shared_ptr<Menu> menu = build(lines({"A", "---submenu", "B", "---image http://h/j.png"}));
    kept = menu->items[0]->submenu->items[0];
  }
  host.sim.images.deliver("http://h/j.png", remoteImage(4, 4));
  host.sim.runLoop.runPending();
  // The item itself is still there, so this differs from the expired pointer above: the image is
  // set only while the menu is alive too.
  EXPECT_FALSE(kept->image);
}

TEST_F(MenusTest, ImagesStillOnTheirWayAreDroppedWithTheHost) {
  std::shared_ptr<Menu> menu;
  {
    // A second host on the same platform, not woken: only its menu builder is used.
    BrindleAppDelegate other(host.sim.view(), host.engine, host.events);
    // The menu is kept outside the block, so it outlives the host that built it.
    menu = other.menus().menuWithArray(lines({"A", "---image http://h/i.png"}), nullptr, [](MenuItem&) {});
    EXPECT_EQ(host.sim.images.pendingURLs().size(), 1u);
  }
  // Destroying the host withdraws its fetches, so no callback can reach its menu builder later.
  // The delivery that follows finds nobody waiting and returns 0.
  EXPECT_TRUE(host.sim.images.pendingURLs().empty());
  EXPECT_EQ(host.sim.images.deliver("http://h/i.png", remoteImage(4, 4)), 0u);
  host.sim.runLoop.runPending();
  EXPECT_FALSE(menu->items[0]->image);
}

// The relative link "b" is resolved against a base that ends in "/a/", giving "/a/b" on the same
// host. The base line comes before the title and makes no item itself.
TEST_F(MenusTest, RelativeLinksInHTMLTitlesUseTheBaseURL) {
  std::shared_ptr<Menu> menu = build(lines({"---baseURL http://example.com/a/", "X", "---html <a href=\"b\">go</a>"}));
  ASSERT_EQ(menu->numberOfItems(), 1u);
  ASSERT_TRUE(menu->items[0]->attributedTitle);
  // Asserted because the next line reads the first run.
  ASSERT_FALSE(menu->items[0]->attributedTitle->runs.empty());
  EXPECT_EQ(menu->items[0]->attributedTitle->runs[0].link, std::optional<std::string>("http://example.com/a/b"));
  EXPECT_EQ(menu->items[0]->title, "X");  // the choice still reports the line's title
}

TEST_F(MenusTest, TheCacheKeepsFourMenusMostRecentFirst) {
  // A bare pointer is enough to compare identity, because the cache owns the menu and the key "1"
  // is not pushed out at any point in this test.
  Menu* first = host.delegate.menus().menuFromMenuRawTextArray(lines({"1"}), "Menu").get();
  for (const char* key : {"2", "3", "4"}) {
    host.delegate.menus().menuFromMenuRawTextArray(lines({key}), "Menu");
  }
  EXPECT_EQ(cacheKeys(), (std::vector<std::string>{"4", "3", "2", "1"}));
  // A hit returns the same menu object and moves its key to the front, so "2" is now the oldest
  // and is the one that adding "5" drops.
  EXPECT_EQ(host.delegate.menus().menuFromMenuRawTextArray(lines({"1"}), "Menu").get(), first);
  EXPECT_EQ(cacheKeys(), (std::vector<std::string>{"1", "4", "3", "2"}));
  host.delegate.menus().menuFromMenuRawTextArray(lines({"5"}), "Menu");
  EXPECT_EQ(cacheKeys(), (std::vector<std::string>{"5", "1", "4", "3"}));
  // A lookup without a match builds nothing and leaves the order alone: the next lookup, of "1",
  // still finds 5, 1, 4, 3 to reorder.
  EXPECT_FALSE(host.delegate.menus().findMenuFromCache(lines({"2"})));
  EXPECT_EQ(host.delegate.menus().findMenuFromCache(lines({"1"})).get(), first);
  EXPECT_EQ(cacheKeys(), (std::vector<std::string>{"1", "5", "4", "3"}));
  // Lines that join to the same text are two lists, with a menu each.
  Menu* abc = host.delegate.menus().menuFromMenuRawTextArray(lines({"ab", "c"}), "Menu").get();
  // The first menu is still in the cache, so its address cannot have been used again and unequal
  // pointers mean two menus. The two additions push out "3" and "4".
  EXPECT_NE(host.delegate.menus().menuFromMenuRawTextArray(lines({"a", "bc"}), "Menu").get(), abc);
  EXPECT_EQ(cacheKeys(), (std::vector<std::string>{"a|bc", "ab|c", "1", "5"}));
}

// A pair of lists and the verdict whether the cache may treat them as one.
struct SharingCase {
  const char* name;
  List first;
  List second;
  /// Whether the second list is answered with the first one's menu.
  bool shared;
};

class MenuSharingTest : public MenusTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(MenuSharingTest, OnlyAListWithTheSameLinesGetsTheCachedMenu) {
  const SharingCase& c = GetParam();
  MenuBuilder& menus = host.delegate.menus();
  // Both menus are held by shared pointers for the whole test, so equal pointers mean one object
  // and not an address used twice.
  const std::shared_ptr<Menu> first = menus.menuFromMenuRawTextArray(c.first, "Menu");
  const std::shared_ptr<Menu> second = menus.menuFromMenuRawTextArray(c.second, "Menu");
  EXPECT_EQ(second == first, c.shared);
  // Each list shows its own lines, whichever came first.
  EXPECT_EQ(outline(*second), outline(*build(c.second)));
  // Two entries fit in the cache of four, so each list must still find its own menu, whichever was
  // asked for last.
  EXPECT_EQ(menus.menuFromMenuRawTextArray(c.first, "Menu"), first);
  EXPECT_EQ(menus.menuFromMenuRawTextArray(c.second, "Menu"), second);
  // One entry when the lists count as the same, two otherwise; a second copy under an equal key
  // would show here.
  EXPECT_EQ(menus.cache().entries().size(), c.shared ? 1U : 2U);
}

// The unequal pairs would be confused by a key that joined the lines, dropped empty ones or
// ignored their order. The pair of long lines has equal lengths and differs in one letter, n
// against N. A number shares a menu with its text form, so 12 equals "12" but not the two lines
// "1" and "2".
INSTANTIATE_TEST_SUITE_P(
    Pairs, MenuSharingTest,
    ::testing::Values(
        SharingCase{"TwoLinesThenTheirJoin", lines({"A", "B"}), lines({"AB"}), false},
        SharingCase{"TheJoinThenTwoLines", lines({"AB"}), lines({"A", "B"}), false},
        SharingCase{"TheBoundaryMoved", lines({"ab", "c"}), lines({"a", "bc"}), false},
        SharingCase{"ATrailingEmptyLine", lines({"A", ""}), lines({"A"}), false},
        SharingCase{"ALeadingEmptyLine", lines({"", "A"}), lines({"A"}), false},
        SharingCase{"OneEmptyLineAndNone", lines({""}), List{}, false},
        SharingCase{"TwoEmptyLinesAndOne", lines({"", ""}), lines({""}), false},
        SharingCase{"TheSameLinesReordered", lines({"x", "y"}), lines({"y", "x"}), false},
        SharingCase{"ADirectiveSplitInTwo", lines({"A", "---disable"}), lines({"A", "---dis", "able"}), false},
        SharingCase{"ANumberAndItsDigitsAsLines", List{ScriptValue::int32(12)}, lines({"1", "2"}), false},
        SharingCase{"LongLinesDifferingOnlyInCase", lines({"Document number 1000 of the old archive.txt"}),
                    lines({"Document Number 1000 of the old archive.txt"}), false},
        SharingCase{"TheSameLinesInAListOfItsOwn", lines({"A", "---disable", "B"}), lines({"A", "---disable", "B"}),
                    true},
        SharingCase{"TwoEmptyLists", List{}, List{}, true},
        SharingCase{"ANumberAndItsTextAreOneLine", List{ScriptValue::int32(12), "x"}, lines({"12", "x"}), true}),
    [](const ::testing::TestParamInfo<SharingCase>& param) { return std::string(param.param.name); });

// The cache key holds the lines but not the menu type. The second request is for "PopupMenu",
// which the quit list does not name, yet it gets the cached menu with its Quit item. The state set
// by hand survives too, since both calls return the same object.
TEST_F(MenusTest, ACachedMenuKeepsItsHostItemsAndChanges) {
  host.delegate.settings().isAddQuitMenuItem = 1;
  host.delegate.settings().addQuitMenuItemMenuTypeArray = lines({"Menu"});
  std::shared_ptr<Menu> menu = host.delegate.menus().menuFromMenuRawTextArray(lines({"A"}), "Menu");
  EXPECT_EQ(outline(*menu), (std::vector<std::string>{"A", "----", "Quit"}));
  menu->items[0]->state = 1;
  std::shared_ptr<Menu> again = host.delegate.menus().menuFromMenuRawTextArray(lines({"A"}), "PopupMenu");
  EXPECT_EQ(again, menu);
  EXPECT_EQ(outline(*again), (std::vector<std::string>{"A [state 1]", "----", "Quit"}));
}

// The flags switch each host item on or off, and the type lists narrow down where it appears; an
// empty list lets it appear for any menu type.
struct HostItemsCase {
  const char* name;
  uint8_t login, version, quit;
  std::vector<const char*> loginTypes, versionTypes, quitTypes;
  const char* menuType;
  std::vector<const char*> text;
  std::vector<std::string> outline;
};

class HostItemsTest : public MenusTest, public ::testing::WithParamInterface<HostItemsCase> {};

TEST_P(HostItemsTest, AddsTheItemsForTheMenuType) {
  test::TempDir config;
  // Points the configuration directory at an empty one, so the user's own settings cannot change
  // the expected outline. Declared after the directory, it is destroyed first, while the directory
  // still exists.
  test::ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path());
  const HostItemsCase& c = GetParam();
  const auto typeList = [](const std::vector<const char*>& types) {
    List list;
    for (const char* type : types) {
      list.emplace_back(std::string(type));
    }
    return list;
  };
  // The settings are read while the menu is built, so they all have to be in place before the call
  // below.
  host.delegate.settings().isAddLaunchAutomaticallyOnLoginMenuItem = c.login;
  host.delegate.settings().isAddVersionMenuItem = c.version;
  host.delegate.settings().isAddQuitMenuItem = c.quit;
  host.delegate.settings().addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray = typeList(c.loginTypes);
  host.delegate.settings().addVersionMenuItemTypeArray = typeList(c.versionTypes);
  host.delegate.settings().addQuitMenuItemMenuTypeArray = typeList(c.quitTypes);
  List text;
  for (const char* line : c.text) {
    text.emplace_back(std::string(line));
  }
  std::shared_ptr<Menu> menu = host.delegate.menus().menuFromMenuRawTextArray(text, c.menuType);
  EXPECT_EQ(outline(*menu), c.outline);
}

// Host items follow the script's lines in the order login, version, quit, each after a separator
// unless the menu is still empty. Types are compared exactly: "contextmenu" does not match
// "ContextMenu", so that case gets Quit but no version item.
INSTANTIATE_TEST_SUITE_P(
    Types, HostItemsTest,
    ::testing::Values(HostItemsCase{"AllInOrder",
                                    1,
                                    1,
                                    1,
                                    {},
                                    {},
                                    {},
                                    "Menu",
                                    {"A"},
                                    {"A", "----", "Launch Automatically On Login", "----",
                                     "MADE BY Quillet 0.8.0 [disabled]", "----", "Quit"}},
                      HostItemsCase{"EmptyMenuGetsNoLeadingSeparator", 0, 0, 1, {}, {}, {}, "Menu", {}, {"Quit"}},
                      HostItemsCase{"QuitOnlyForMenu", 0, 0, 1, {}, {}, {"Menu"}, "PopupMenu", {"A"}, {"A"}},
                      HostItemsCase{"TypeListMatchesExactly",
                                    0,
                                    1,
                                    1,
                                    {},
                                    {"contextmenu"},
                                    {"Menu", "ContextMenu"},
                                    "ContextMenu",
                                    {"A"},
                                    {"A", "----", "Quit"}},
                      HostItemsCase{"FlagsOff", 0, 0, 0, {}, {}, {}, "Menu", {"A"}, {"A"}}),
    [](const ::testing::TestParamInfo<HostItemsCase>& param) { return std::string(param.param.name); });

class ContextMenuTest : public ::testing::Test {
 protected:
  // The platform's y axis points up from the bottom of the primary screen. The second screen spans
  // y from 100 to 1124, so its top edge lies 224 above the primary's 900.
  ContextMenuTest()
      : host("Lua", [](sim::SimPlatform& sim) {
          // The primary screen of 1440 × 900, a second one to its right.
          sim.screens.list = {Screen{{{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}}},
                              Screen{{{1440, 100}, {1280, 1024}}, {{1440, 100}, {1280, 1024}}}};
        }) {}

  /// Shows a context menu from `text` with the pointer at `mouse` and
  /// answers where it appeared, in top-left coordinates.
  std::optional<Point> show(const List& text, Point mouse) {
    // The pointer is given in top-left coordinates and the menu's location comes back in
    // bottom-left ones, so a menu at the pointer (300, 200) is shown at (300, 700).
    host.sim.input.mouse = mouse;
    host.delegate.contextMenus().scheduleContextMenu(
        host.delegate.menus().menuFromMenuRawTextArray(text, "ContextMenu"));
    // Longer than the tenth of a second before the menu appears, so it is open by the time it is
    // looked up.
    host.sim.runLoop.advance(0.2);
    const auto& shown = host.sim.menus.shown();
    if (!shown) {
      return std::nullopt;
    }
    // Copied out before the menu is closed, because shown is only a reference to the platform's
    // state.
    Point location = shown->location;
    host.sim.menus.close();
    // Turns y around on the primary screen's height of 900. A point above that screen becomes
    // negative, as in the case on the second screen.
    return Point{location.x, 900 - location.y};
  }

  test::LuaHost host;
};

TEST_F(ContextMenuTest, ThePositionLinesPlaceTheMenu) {
  struct Case {
    std::vector<const char*> position;
    Point mouse;
    Point expected;
  };
  // Edges keep a margin of 16: right is 1440 - 16 = 1424 and bottom 900 - 16 = 884. The horizontal
  // center is 576, which is 0.4 of the width and not half, while the vertical one is 450. Numbers
  // count from the left edge of the screen under the pointer, so 100 on the second screen is 1440
  // + 100 = 1540, and its top is -224 + 16 = -208.
  for (const Case& c : {
           Case{{}, {300, 200}, {300, 200}},
           Case{{"---contextMenuPositionX right", "---contextMenuPositionY top"}, {300, 200}, {1424, 16}},
           Case{{"---contextMenuPositionX left", "---contextMenuPositionY bottom"}, {300, 200}, {16, 884}},
           Case{{"---contextMenuPositionX center", "---contextMenuPositionY center"}, {300, 200}, {576, 450}},
           Case{{"---contextMenuPositionX cursor", "---contextMenuPositionY mouse"}, {300, 200}, {300, 200}},
           Case{{"---contextMenuPositionX 100", "---contextMenuPositionY 50"}, {300, 200}, {100, 50}},
           // Words are case-sensitive: "Center" is a number, 0.
           Case{{"---contextMenuPositionX Center"}, {300, 200}, {0, 200}},
           // On the second screen, whose top edge lies 224 above the primary's.
           Case{{"---contextMenuPositionX 100", "---contextMenuPositionY top"}, {1500, 0}, {1540, -208}},
           Case{{"---contextMenuPositionX right"}, {2000, 10}, {2704, 10}},
           // Off every screen the primary one stands in.
           Case{{"---contextMenuPositionX right", "---contextMenuPositionY 10"}, {-50, -50}, {1424, 10}},
       }) {
    List text;
    for (const char* line : c.position) {
      text.emplace_back(std::string(line));
    }
    // The expected point becomes part of the title and so of the cache key. Each case needs a
    // fresh build, since a menu from the cache would be placed by the positions of the build
    // before it.
    text.emplace_back(std::string("Item ") + std::to_string(c.expected.x) + "," + std::to_string(c.expected.y));
    std::optional<Point> at = show(text, c.mouse);
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, c.expected) << (c.position.empty() ? "none" : c.position[0]);
  }
}

TEST_F(ContextMenuTest, TheMenuAppearsATenthOfASecondLaterAfterTheRestOfTheResult) {
  host.runScript(R"(
    function doRun() return {contextmenuitemlist = {'One'}, menubaritemtitle = 'set first'} end)");
  EXPECT_FALSE(host.sim.menus.shown());
  // 0.09 seconds is just short of the delay; the further 0.02 bring the total to 0.11 and past it.
  host.sim.runLoop.advance(0.09);
  EXPECT_FALSE(host.sim.menus.shown());
  host.sim.runLoop.advance(0.02);
  ASSERT_TRUE(host.sim.menus.shown());
  EXPECT_EQ(host.sim.menus.shown()->kind, sim::MenuKind::ContextMenu);
}

TEST_F(ContextMenuTest, ACachedMenuUsesThePositionsOfTheLastBuild) {
  const List placed = lines({"---contextMenuPositionX left", "---contextMenuPositionY top", "Placed"});
  // Both words stand for the margin of 16 from their edge. This call builds the menu and so reads
  // its position lines.
  EXPECT_EQ(show(placed, {300, 200}), (Point{16, 16}));
  // This build has no position lines and clears the earlier ones, so the menu falls back to the
  // pointer.
  EXPECT_EQ(show(lines({"Other"}), {300, 200}), (Point{300, 200}));
  // From the cache now: the positions are those of "Other", which had none.
  EXPECT_EQ(show(placed, {300, 200}), (Point{300, 200}));
}

TEST_F(ContextMenuTest, TheCarrierWindowIsMadeOnceAndReusedWhileItLives) {
  host.delegate.contextMenus().scheduleContextMenu(
      host.delegate.menus().menuFromMenuRawTextArray(lines({"One"}), "ContextMenu"));
  // Opens the first menu and leaves it open, as the second has to be scheduled while it is still
  // shown.
  host.sim.runLoop.advance(0.2);
  // Shown while the first is open: showing it closes the first, which
  // releases the window; the new menu keeps it.
  host.delegate.contextMenus().scheduleContextMenu(
      host.delegate.menus().menuFromMenuRawTextArray(lines({"Two"}), "ContextMenu"));
  host.sim.runLoop.advance(0.2);
  // Two menus were shown but one window was made, so the release on closing the first must not
  // take the window from the second.
  EXPECT_EQ(host.sim.contextMenus.windowsMade, 1);
  ASSERT_TRUE(host.delegate.contextMenus().contextMenuWindow());
  EXPECT_EQ(host.sim.contextMenus.lastWindow, host.delegate.contextMenus().contextMenuWindow().get());
  // The counter is static and so shared by the tests of one process; it reads 1 only if no earlier
  // test left a window behind.
  EXPECT_EQ(sim::SimContextMenuWindow::liveCount, 1);
  host.sim.menus.close();
  // Closing the last menu makes the presenter let go of the window, and the count of 0 below shows
  // that nothing else still owned it.
  EXPECT_FALSE(host.delegate.contextMenus().contextMenuWindow());
  EXPECT_EQ(sim::SimContextMenuWindow::liveCount, 0);
}

}  // namespace
}  // namespace quillet
