// The status-bar item driven by real Lua scripts: which results make and
// change it, and how clicks, choices and closing menus reach the script.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Brindle/ContextMenuPresenter.h"
#include "Brindle/LoginItem.h"
#include "Brindle/MenuCache.h"
#include "Brindle/StatusItemController.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

// Runs Lua scripts in a full host on the sim platform. The table a handler returns drives the
// status item, and the tests read the outcome back from the sim status bar.
class StatusItemTest : public ::testing::Test {
 protected:
  // Null while the status bar has no item. Being shared, the pointer can be kept by a test to look
  // at an item after its removal.
  std::shared_ptr<sim::SimStatusItem> item() { return host.sim.statusBar.item(); }
  /// The title the last handler result set, as the item shows it.
  std::string title() { return item() ? item()->displayTitle() : "<no item>"; }

  test::LuaHost host;
};

TEST_F(StatusItemTest, OnlyTheKeysThatShowSomethingMakeTheItem) {
  struct Case {
    const char* result;
    bool makesItem;
    double length;
  };
  for (const Case& c : {
           // The first four rows give only a length, a missing value or an image that cannot be
           // read, so there is nothing to show. A tooltip or either kind of menu is enough to make
           // the item, and the length is variable unless the same result sets another.
           Case{"{menubaritemlength = 'square'}", false, 0},
           Case{"{menubaritelength = 30}", false, 0},
           Case{"{menubaritemtitle = quillet.missing}", false, 0},
           Case{"{menubaritemimage = '/no/such/image.png'}", false, 0},
           Case{"{menubaritemtitle = 'A', menubaritemlength = 'square'}", true, kSquareStatusItemLength},
           Case{"{menubaritemtitle = 'A', menubaritemlength = 'Variable'}", true, kVariableStatusItemLength},
           Case{"{menubaritemtooltip = 'tip', menubaritemlength = 40}", true, 40},
           Case{"{menuitemlist = {'One'}}", true, kVariableStatusItemLength},
           Case{"{popupmenuitemlist = {'One'}}", true, kVariableStatusItemLength},
           Case{"{menubaritemhtmltitle = '<b>A</b>'}", true, kVariableStatusItemLength},
       }) {
    // An item left from the row before would hide that the next result makes none.
    host.delegate.statusItems().removeStatusItem();
    host.runScript(std::string("function doRun() return ") + c.result + " end");
    EXPECT_EQ(static_cast<bool>(item()), c.makesItem) << c.result;
    // Rows that make no item carry 0 only as filler, so their length is not compared.
    if (item()) {
      EXPECT_EQ(item()->length(), c.length) << c.result;
    }
  }
}

TEST_F(StatusItemTest, ItemKeysSkipAValueThatIsNeitherTextNorNumberWithOneLogLine) {
  struct Case {
    const char* key;
    const char* value;
  };
  for (const Case& c : {
           Case{"menubaritemtitle", "{'a', 'b'}"},
           Case{"menubaritemtitle", "function() end"},
           Case{"menubaritemtitle", "{x = 1}"},
           Case{"menubaritemtitle", "quillet.null"},
           Case{"menubaritemhtmltitle", "{'<b>a</b>'}"},
           Case{"menubaritemtooltip", "function() end"},
           Case{"menubaritemimage", "{'/tmp/x.png'}"},
           Case{"menubaritemalternateimage", "{icon = 'Files'}"},
       }) {
    host.delegate.statusItems().removeStatusItem();
    // Also drops what earlier rows logged, so the counts below belong to this row: one line naming
    // the key, and no other line.
    host.sim.log.lines.clear();
    host.runScript(std::string("function doRun() return {") + c.key + " = " + c.value + "} end");
    EXPECT_FALSE(item()) << c.key << " = " << c.value;
    EXPECT_EQ(host.sim.log.linesContaining(std::string("\"") + c.key + "\" skipped: expected a text").size(), 1U)
        << c.key << " = " << c.value;
    EXPECT_EQ(host.sim.log.lines.size(), 1U) << c.key << " = " << c.value;
  }
  // An item that is shown keeps its title.
  host.runScript("function doRun() return {menubaritemtitle = 'kept'} end");
  // A skipped value leaves the shown title alone; it neither clears it nor puts a converted text
  // in its place.
  host.runScript("function doRun() return {menubaritemtitle = {'a', 'b'}} end");
  EXPECT_EQ(title(), "kept");
}

TEST_F(StatusItemTest, TheLengthIsTakenAtCreationAndChangedOnlyByItsOwnKey) {
  // The two length keys differ by one letter: menubaritemlength counts only when the item is made,
  // menubaritelength changes an existing one. So the click's 80 is ignored although its title is
  // taken, and the double click's 'variable' applies.
  host.runScript(R"(
    function doRun() return {menubaritemtitle = 'A', menubaritemlength = 'square'} end
    function doClickMenuBarItem() return {menubaritemtitle = 'B', menubaritemlength = 80} end
    function doDoubleClickMenuBarItem() return {menubaritelength = 'variable'} end)");
  ASSERT_TRUE(item());
  item()->click();
  EXPECT_EQ(title(), "B");
  EXPECT_EQ(item()->length(), kSquareStatusItemLength);
  host.delegate.statusItems().doubleClickStatusItem();
  EXPECT_EQ(item()->length(), kVariableStatusItemLength);
  // One creation for the whole run shows that title and length were changed on the same item.
  EXPECT_EQ(host.sim.statusBar.createdCount(), 1);
}

TEST_F(StatusItemTest, ATitleIsPlainTextAndAStyledTitleReplacesIt) {
  host.runScript(R"(
    function doRun() return {menubaritemtitle = 42} end
    function doClickMenuBarItem()
      return {menubaritemhtmltitle = '<b>Bold</b> <a href="x">link</a>',
              menubaritemhtmltitlebaseurl = 'http://example.com/dir/'}
    end)");
  EXPECT_EQ(title(), "42");
  EXPECT_FALSE(item()->attributedTitle());
  item()->click();
  ASSERT_TRUE(item()->attributedTitle());
  EXPECT_EQ(item()->displayTitle(), "Bold link");
  bool sawBold = false;
  bool sawLink = false;
  // The runs are searched, not indexed, so it does not matter how the rest of the text is divided.
  // "Bold" must still be a run of its own.
  for (const TextRun& run : item()->attributedTitle()->runs) {
    sawBold = sawBold || (run.bold && run.text == "Bold");
    sawLink = sawLink || run.link == std::optional<std::string>("http://example.com/dir/x");
  }
  EXPECT_TRUE(sawBold);
  EXPECT_TRUE(sawLink);
}

TEST_F(StatusItemTest, AClickOpensTheMenuWhileThereIsOneAndRaisesTheEventOtherwise) {
  // The close handler returns an empty menu list, which takes the menu off the item. That turns
  // the second click from opening a menu into raising the event.
  host.runScript(R"(
    clicks = 0
    function doRun() return {menubaritemtitle = 'T', menuitemlist = {'One', 'Two'}} end
    function doClickMenuBarItem() clicks = clicks + 1 return {menubaritemtitle = 'clicked ' .. clicks} end
    function doMenuDidClose() return {menuitemlist = {}} end)");
  ASSERT_TRUE(item()->menu());
  item()->click();
  ASSERT_TRUE(host.sim.menus.shown());
  EXPECT_EQ(host.sim.menus.shown()->kind, sim::MenuKind::StatusItemMenu);
  EXPECT_EQ(title(), "T");  // no click event while the menu opens
  ASSERT_TRUE(host.sim.menus.close());
  EXPECT_FALSE(item()->menu());  // the close handler took the menu away
  // The counter starts at 0 and the first click did not reach the handler, so the title must say
  // 1; a 2 would mean that opening the menu had raised the event too.
  item()->click();
  EXPECT_EQ(title(), "clicked 1");
  EXPECT_FALSE(host.sim.menus.shown());
}

TEST_F(StatusItemTest, ARightClickRaisesItsEventAndOpensNoMenu) {
  host.runScript(R"(
    function doRun() return {menubaritemtitle = 'T', menuitemlist = {'One'}} end
    function doRightClickMenuBarItem() return {menubaritemtitle = 'right'} end)");
  // The item has a menu here, so this shows that only an ordinary click opens it.
  item()->rightMouseDown();
  EXPECT_EQ(title(), "right");
  EXPECT_FALSE(host.sim.menus.shown());
}

TEST_F(StatusItemTest, ADoubleClickIsAClickThenTheDoubleClickEvent) {
  // Each handler appends its letter to the same text, so the title "cd" proves both that each ran
  // once and that the click came first.
  host.runScript(R"(
    seen = ''
    function doRun() return {menubaritemtitle = 'T'} end
    function doClickMenuBarItem() seen = seen .. 'c' return {menubaritemtitle = seen} end
    function doDoubleClickMenuBarItem() seen = seen .. 'd' return {menubaritemtitle = seen} end)");
  item()->doubleClick();
  EXPECT_EQ(title(), "cd");
}

TEST_F(StatusItemTest, AChoiceReportsTheItemsTitleAndTag) {
  // A line starting with "---" acts on the item before it: "---tag 7" belongs to Seven and
  // "---disable" to Off. Lines between "---submenu" and "---end submenu" become children of Sub.
  host.runScript(R"(
    function doRun()
      return {menubaritemtitle = 'T',
              menuitemlist = {'Seven', '---tag 7', 'Plain', 'Sub', '---submenu', 'Inner', '---tag -2',
                              '---end submenu', 'Off', '---disable'}}
    end
    function doSelectMenuItem(title, tag) return {menubaritemtitle = title .. '=' .. tostring(tag)} end)");
  struct Case {
    std::vector<size_t> path;
    std::string title;
  };
  // Paths count items and not script lines, so Seven is 0, Plain 1, Sub 2 and Off 3, and Inner is
  // the first child of Sub. An item without a tag reports 0.
  for (const Case& c : {Case{{0}, "Seven=7"}, Case{{1}, "Plain=0"}, Case{{2, 0}, "Inner=-2"}}) {
    // A choice closes the menu, so it has to be opened anew for each case.
    item()->click();
    ASSERT_TRUE(host.sim.menus.choose(c.path));
    EXPECT_EQ(title(), c.title);
    EXPECT_FALSE(host.sim.menus.shown());
  }
  item()->click();
  EXPECT_FALSE(host.sim.menus.choose({3}));  // disabled
  EXPECT_FALSE(host.sim.menus.choose({2}));  // opens its submenu instead
}

TEST_F(StatusItemTest, TheEventFilterDecidesWhetherTheHandlersRun) {
  // Only menudidclose is listed, so the click handler must stay silent even though the script
  // defines it.
  host.runScript(R"(
    function doRun() return {menubaritemtitle = 'T', eventlist = {'menudidclose'}} end
    function doClickMenuBarItem() return {menubaritemtitle = 'clicked'} end
    function doMenuDidClose() return {menubaritemtitle = 'closed'} end)");
  item()->click();
  EXPECT_EQ(title(), "T");
  // The item has no menu of its own that a click could open, so one is popped up directly to have
  // something to close.
  host.delegate.statusItems().popUpStatusItemMenu(MenuLines(List{ScriptValue("x")}), nullptr);
  host.sim.menus.close();
  EXPECT_EQ(title(), "closed");
}

TEST_F(StatusItemTest, ClosingAContextMenuReleasesItsWindowBeforeTheHandlerRuns) {
  bool windowGoneInHandler = false;
  // The trace sees the handler's name as it is called, in lower case, which is the moment at which
  // the window must already be gone.
  host.sim.trace.onCall = [&](std::string_view name, const List&) {
    if (name == "domenudidclose") {
      windowGoneInHandler = host.delegate.contextMenus().contextMenuWindow() == nullptr;
    }
  };
  host.runScript(R"(
    function doRun() return {contextmenuitemlist = {'One'}} end
    function doMenuDidClose() return {} end)");
  // The context menu appears only once the run loop has moved on, so the clock is advanced before
  // the checks.
  host.sim.runLoop.advance(0.2);
  ASSERT_TRUE(host.sim.menus.shown());
  EXPECT_TRUE(host.delegate.contextMenus().contextMenuWindow());
  // Counts the window objects that exist. Falling to 0 after closing shows that the window was
  // destroyed and not merely forgotten by the presenter.
  EXPECT_EQ(sim::SimContextMenuWindow::liveCount, 1);
  host.sim.menus.close();
  EXPECT_TRUE(windowGoneInHandler);
  EXPECT_EQ(sim::SimContextMenuWindow::liveCount, 0);
}

TEST_F(StatusItemTest, TheEventMaskGoesOnlyToANewItem) {
  host.runScript(R"(
    function doRun() return {sendactionon = {'LeftMouseDown'}, menubaritemtitle = 'A'} end
    function doClickMenuBarItem() return {sendactionon = {'LeftMouseUp'}, menubaritemtitle = 'B'} end
    function doDoubleClickMenuBarItem()
      return {sendactionon = {'LeftMouseUp'}, removemenubaritem = 1, menubaritemtitle = 'C'}
    end)");
  // 'LeftMouseDown' gives the mask 2 and 'LeftMouseUp' gives 4, so the 2 that remains after the
  // click shows that an existing item keeps its mask.
  EXPECT_EQ(item()->eventMask(), 2u);
  item()->click();
  EXPECT_EQ(item()->eventMask(), 2u);
  // Keeps the old item alive, so its removal can be read and the new item cannot turn up at the
  // same address.
  std::shared_ptr<sim::SimStatusItem> first = item();
  // One result both removes the item and sets a title. The removal has to act first, so that the
  // title makes a new item, which then takes the new mask.
  host.delegate.statusItems().doubleClickStatusItem();
  EXPECT_NE(item(), first);
  EXPECT_TRUE(first->isRemoved());
  EXPECT_EQ(item()->eventMask(), 4u);
  EXPECT_EQ(title(), "C");
}

TEST_F(StatusItemTest, ImagesAreScaledToTheItemsLimits) {
  const std::string wide = host.dir.path() + "/wide.png";
  const std::string small = host.dir.path() + "/small.png";
  test::writePNG(wide, 64, 32);
  test::writePNG(small, 16, 16);
  host.runScript("function doRun() return {menubaritemimage = '" + wide + "', menubaritemalternateimage = '" + small +
                 "'} end");
  ASSERT_TRUE(item() && item()->image() && item()->alternateImage());
  // The default height limit of 22 scales 64 × 32 by 22/32 to 44 × 22. Only the shown size
  // shrinks: the image keeps its 64 pixels, and the 16 × 16 image is not enlarged.
  EXPECT_EQ(item()->image()->size(), (Size{44, 22}));
  EXPECT_EQ(item()->image()->pixelWidth(), 64);
  EXPECT_EQ(item()->alternateImage()->size(), (Size{16, 16}));

  // The width limit alone would give 50 × 25, which is still too high, so the height brings it
  // down to 44 × 22.
  host.runScript("function doRun() return {menubaritemimagemaxwidth = 50, menubaritemimage = '" + wide + "'} end");
  EXPECT_EQ(item()->image()->size(), (Size{44, 22}));  // height decides after width
  // A height limit of 0 does not shrink the image to nothing; the width limit alone halves 64 × 32
  // to 32 × 16.
  host.runScript(
      "function doRun() return {menubaritemimagemaxwidth = 32, menubaritemimagemaxheight = 0, "
      "menubaritemimage = '" +
      wide + "'} end");
  EXPECT_EQ(item()->image()->size(), (Size{32, 16}));

  // A text that names no image leaves the image; an empty text removes it.
  host.runScript("function doRun() return {menubaritemimage = '/no/such.png'} end");
  EXPECT_TRUE(item()->image());
  host.runScript("function doRun() return {menubaritemimage = ''} end");
  EXPECT_FALSE(item()->image());
}

TEST_F(StatusItemTest, ATildePathIsReadFromTheHomeFolderAndCapitalSchemesAreFilePaths) {
  test::ScopedEnvironment home("HOME", host.dir.path());
  test::writePNG(host.dir.path() + "/icon.png", 10, 10);
  host.runScript("function doRun() return {menubaritemimage = '~/icon.png'} end");
  ASSERT_TRUE(item() && item()->image());
  EXPECT_EQ(item()->image()->size(), (Size{10, 10}));
  // The item from the first script would otherwise remain and hide that the second makes none.
  host.delegate.statusItems().removeStatusItem();
  host.runScript("function doRun() return {menubaritemimage = 'FILE://" + host.dir.path() + "/icon.png'} end");
  EXPECT_FALSE(item());
}

/// An image of `width` × `height` pixels, as a fetch would deliver it.
std::shared_ptr<Image> remoteImage(int width, int height) {
  // Four bytes per pixel, all 255; 64 × 32 pixels take 8192 bytes. The factors are widened before
  // multiplying, so the product is not formed in int.
  return std::make_shared<Image>(
      width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255));
}

// Lets a test decide when a remote image arrives and in which order, since nothing is fetched
// until deliver() hands it over.
class RemoteStatusImageTest : public StatusItemTest {
 protected:
  /// Delivers `image` (none: a failure) to whoever waits for `url`, and runs the loop.
  void deliver(const std::string& url, std::shared_ptr<Image> image) {
    host.sim.images.deliver(url, image);
    // The answer reaches the item through the run loop, so the pending work has to run before a
    // test looks at it.
    host.sim.runLoop.runPending();
  }
  // Answers -1 without an item and 0 for an item without an image. Otherwise it is the width in
  // pixels, which scaling leaves alone, so each delivered image can be told by its own width.
  int shownWidth(bool alternate = false) {
    if (!item()) {
      return -1;
    }
    const std::shared_ptr<Image>& image = alternate ? item()->alternateImage() : item()->image();
    return image ? image->pixelWidth() : 0;
  }
};

TEST_F(RemoteStatusImageTest, TheItemIsSetAtOnceAndTheImageWhenItArrivesWithTheLimitsOfItsResult) {
  host.runScript(R"(
    function doRun()
      return {menubaritemtitle = 'T', menubaritemimage = 'http://h/wide.png',
              menubaritemalternateimagemaxheight = 8, menubaritemalternateimage = 'https://h/alt.png'}
    end
    function doClickMenuBarItem() return {menubaritemimagemaxheight = 11} end)");
  ASSERT_TRUE(item());
  EXPECT_EQ(title(), "T");
  EXPECT_EQ(shownWidth(), 0);
  // If this later limit of 11 were applied to the waiting image, it would be shown as 22 × 11. The
  // expected 44 × 22 shows that the limits of the requesting result are kept with the request.
  item()->click();  // a later result with other limits
  deliver("http://h/wide.png", remoteImage(64, 32));
  deliver("https://h/alt.png", remoteImage(16, 16));
  ASSERT_TRUE(item()->image() && item()->alternateImage());
  EXPECT_EQ(item()->image()->size(), (Size{44, 22}));
  EXPECT_EQ(item()->alternateImage()->size(), (Size{8, 8}));
}

TEST_F(RemoteStatusImageTest, ALaterImageResultDecidesWhatTheItemShows) {
  const std::string file = host.dir.path() + "/local.png";
  test::writePNG(file, 12, 12);
  // A cached image is there at once, so no delivery is needed for that row.
  host.sim.images.cached["http://h/cached.png"] = remoteImage(9, 9);
  struct Case {
    const char* name;
    std::string later;  // the image text of the second result
    int shownWidth;     // after both deliveries
  };
  // A result that brings an image, starts another fetch or clears the image ends the wait for
  // slow.png, whose width of 7 must then not appear. The last two rows find no image and so leave
  // the wait in place, and the 7 is shown.
  const Case cases[] = {
      {"a file", file, 12},
      {"a cached image", "http://h/cached.png", 9},
      {"another remote image", "http://h/new.png", 5},
      {"an empty text", "", 0},
      {"an icon", "icon Nothing", 7},  // no such application: no image, so nothing changes
      {"a missing file", "/no/such.png", 7},
  };
  for (const Case& c : cases) {
    host.delegate.statusItems().removeStatusItem();
    host.runScript(
        "function doRun() return {menubaritemtitle = 'T', menubaritemimage = 'http://h/slow.png'} end\n"
        "function doClickMenuBarItem() return {menubaritemimage = '" +
        c.later + "'} end");
    item()->click();
    // Sent in every row, though only the third asks for it; where nobody waits it changes nothing.
    deliver("http://h/new.png", remoteImage(5, 5));
    deliver("http://h/slow.png", remoteImage(7, 7));  // the old, slow one comes last
    EXPECT_EQ(shownWidth(), c.shownWidth) << c.name;
  }
}

TEST_F(RemoteStatusImageTest, TheImageAndTheAlternateImageWaitApart) {
  host.runScript(
      "function doRun() return {menubaritemimage = 'http://h/a.png', menubaritemalternateimage = 'http://h/b.png'} "
      "end\n"
      "function doClickMenuBarItem() return {menubaritemalternateimage = ''} end");
  EXPECT_FALSE(item());  // nothing to show yet
  // The image alone is enough to make the item, but only when it arrives.
  deliver("http://h/a.png", remoteImage(6, 6));
  ASSERT_TRUE(item());
  // The empty text ends the wait for the alternate image alone. So b.png has no effect when it
  // comes, while the main image keeps its width of 6.
  item()->click();
  deliver("http://h/b.png", remoteImage(4, 4));
  EXPECT_EQ(shownWidth(), 6);
  EXPECT_EQ(shownWidth(true), 0);
}

TEST_F(RemoteStatusImageTest, AFailedOrCancelledImageMakesNoItem) {
  host.runScript("function doRun() return {menubaritemimage = 'http://h/a.png'} end");
  deliver("http://h/a.png", nullptr);
  EXPECT_FALSE(item());

  host.runScript(
      "function doRun() return {menubaritemtitle = 'T', menubaritemimage = 'http://h/b.png'} end\n"
      "function doClickMenuBarItem() return {removemenubaritem = 1} end");
  item()->click();
  EXPECT_FALSE(item());
  // The answer 0 means that nobody waits for the image any more: removing the item has cancelled
  // its request, so a late image cannot bring the item back.
  EXPECT_EQ(host.sim.images.deliver("http://h/b.png", remoteImage(4, 4)), 0u);
  host.sim.runLoop.runPending();
  EXPECT_FALSE(item());
}

TEST_F(RemoteStatusImageTest, AnImageArrivingForTheItemsMenuIsShownAnew) {
  auto seen = std::make_shared<std::vector<sim::SimChange>>();  // outlives the test body: the host tells at its end too
  std::vector<sim::SimChange>& changes = *seen;
  // The callback holds its own share of the list, which keeps the list valid for as long as the
  // host may report changes.
  host.sim.statusBar.changed = [seen](sim::SimChange change) { seen->push_back(change); };
  host.runScript(R"(
    function doRun()
      return {menuitemlist = {'A', '---submenu', 'B', '---image http://h/b.png', '---end submenu'}}
    end
    function doClickMenuBarItem()
      return {popupmenuitemlist = {'P', '---image http://h/p.png'}}
    end)");
  ASSERT_TRUE(item() && item()->menu());
  // Building the item and its menu may report changes as well; only those caused by the delivery
  // are of interest.
  changes.clear();
  deliver("http://h/b.png", remoteImage(4, 4));
  EXPECT_TRUE(item()->menu()->items[0]->submenu->items[0]->image);
  // The image sits on B inside A's submenu, yet the change is reported, and exactly once.
  EXPECT_EQ(changes, (std::vector<sim::SimChange>{sim::SimChange::MenuItemImage}));

  // A pop-up menu is not the item's menu.
  host.delegate.statusItems().clickStatusItem();
  host.sim.menus.close();
  changes.clear();
  deliver("http://h/p.png", remoteImage(4, 4));
  EXPECT_TRUE(changes.empty());
}

/// An application "Viewer" whose icon is 48 pixels wide.
class StatusItemIconTest : public StatusItemTest {
 protected:
  StatusItemIconTest() {
    const std::string icon = host.dir.path() + "/app.png";
    test::writePNG(icon, 48, 48);
    const std::string entry = host.dir.path() + "/viewer.desktop";
    // The icon is given as an absolute path, so no icon theme takes part. The workspace entry
    // below connects the name "Viewer" with this file.
    test::writeFile(entry, "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\nIcon=" + icon + "\n");
    host.sim.workspace.applicationPaths["Viewer"] = entry;
  }
};

TEST_F(StatusItemIconTest, AnIconTextShowsTheApplicationsIcon) {
  host.runScript("function doRun() return {menubaritemimage = 'icon Viewer'} end");
  ASSERT_TRUE(item() && item()->image());
  EXPECT_EQ(item()->image()->pixelWidth(), 48);
  // The 48 × 48 icon obeys the same height limit as an image file and is shown at 22 × 22.
  EXPECT_EQ(item()->image()->size(), (Size{22, 22}));
}

TEST_F(StatusItemIconTest, TheIconDirectiveCountsOnlyAtTheStartSoAPathHoldingItIsAnImageFile) {
  ASSERT_TRUE(std::filesystem::create_directories(host.dir.path() + "/my icon set"));
  const std::string file = host.dir.path() + "/my icon set/x.png";
  test::writePNG(file, 12, 12);
  struct Case {
    std::string text;
    int pixelWidth;  // 0: no image
  };
  // The first path contains "icon " in a folder name and must still load as a file. "the icon
  // Viewer" neither starts with the directive nor names a file, so it shows nothing.
  const Case cases[] = {
      {file, 12},
      {"the icon Viewer", 0},
      {"icon Viewer", 48},
  };
  for (const auto& c : cases) {
    host.delegate.statusItems().removeStatusItem();
    host.runScript("function doRun() return {menubaritemimage = '" + c.text + "'} end");
    // Where the text gives no image there is no item either, so both are checked before the width
    // is read.
    const bool shown = item() && item()->image();
    EXPECT_EQ(shown ? item()->image()->pixelWidth() : 0, c.pixelWidth) << c.text;
  }
}

class LoginItemTest : public StatusItemTest {
 protected:
  test::TempDir config;
  // Must be declared after config, whose path it reads. Members are destroyed in reverse order, so
  // the folder also outlasts the variable that points to it.
  test::ScopedEnvironment configHome{"XDG_CONFIG_HOME", config.path()};

  // Needs an item that has a menu, as neither is checked. The pointer belongs to that menu, so the
  // tests ask again after each choice instead of keeping it; null means that the host added no
  // such entry.
  MenuItem* loginItem() {
    std::shared_ptr<Menu> menu = item()->menu();
    for (const auto& entry : menu->items) {
      if (entry->title == "Launch Automatically On Login") {
        return entry.get();
      }
    }
    return nullptr;
  }
};

TEST_F(LoginItemTest, TheHostAddedItemTogglesTheLoginItem) {
  host.runScript(R"(
    function doRun()
      return {autoaddlaunchautomaticallyonloginmenuitem = 1, menubaritemtitle = 'T', menuitemlist = {'One'}}
    end
    function doSelectMenuItem() return {menubaritemtitle = 'reported'} end)");
  ASSERT_TRUE(loginItem());
  EXPECT_EQ(loginItem()->state, kMenuItemStateOff);
  EXPECT_FALSE(host.delegate.loginItem().isLaunchAutomaticallyOnLogin());

  item()->click();
  ASSERT_TRUE(host.sim.menus.choose({2}));  // One, separator, the login item
  EXPECT_EQ(loginItem()->state, kMenuItemStateOn);
  EXPECT_TRUE(host.delegate.loginItem().isLaunchAutomaticallyOnLogin());
  EXPECT_EQ(title(), "T");  // not reported to the script
  // The login item is registered under the path of the running bundle.
  EXPECT_TRUE(host.sim.loginItems.contains(host.sim.bundle.bundlePath()));

  item()->click();
  ASSERT_TRUE(host.sim.menus.choose({2}));
  EXPECT_EQ(loginItem()->state, kMenuItemStateOff);
  EXPECT_FALSE(host.delegate.loginItem().isLaunchAutomaticallyOnLogin());
}

TEST_F(LoginItemTest, TheCheckMarkShowsTheStateWhenTheMenuIsBuilt) {
  // Set before there is any menu, so the check mark can only come from reading the state while the
  // menu is built, not from a toggle.
  host.delegate.loginItem().setLaunchAutomaticallyOnLogin(true);
  host.runScript(R"(
    function doRun()
      return {autoaddlaunchautomaticallyonloginmenuitem = 1, menuitemlist = {'One'}}
    end)");
  ASSERT_TRUE(loginItem());
  EXPECT_EQ(loginItem()->state, kMenuItemStateOn);
}

TEST_F(StatusItemTest, TheQuitItemQuits) {
  // The pop-up list opens its menu as soon as doRun returns, so no click is needed. The host puts
  // its Quit entry at index 2, behind the script's single item.
  host.runScript(R"(
    function doRun() return {autoaddquitmenuitem = 1, menuitemlist = {}, popupmenuitemlist = {'One'}} end)");
  ASSERT_TRUE(host.sim.menus.shown());
  std::shared_ptr<Menu> menu = host.sim.menus.shown()->menu;
  ASSERT_EQ(menu->numberOfItems(), 3u);
  EXPECT_EQ(menu->items[2]->title, "Quit");
  ASSERT_TRUE(host.sim.menus.choose({2}));
  EXPECT_TRUE(host.sim.application.terminating);
}

// A menu open when the host ends is closed by the teardown; the script has
// had its "quit" by then and must not run again.
TEST(StatusItemTeardownTest, AMenuClosedWhileTheHostEndsRunsNoHandler) {
  // Declared outside the block because the host still reports calls while it is being destroyed,
  // and the callback writes to this list.
  std::vector<std::string> calls;
  {
    test::LuaHost host;
    host.sim.trace.onCall = [&](std::string_view name, const List&) { calls.emplace_back(name); };
    host.runScript(R"(
      function doRun() return {menuitemlist = {'One'}} end
      function doMenuDidClose() return {} end)");
    host.sim.statusBar.item()->click();
    ASSERT_TRUE(host.sim.menus.shown());
    // Drops the calls made by starting the script, so that only those made during the teardown
    // remain.
    calls.clear();
  }
  // The message is built only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(calls.empty()) << calls.front();

  test::LuaHost host;
  host.runScript(R"(
    function doRun() return {menuitemlist = {'One'}} end
    function doMenuDidClose() return {} end)");
  host.sim.statusBar.item()->click();
  // Set after the script has started and the menu is open, so doquit is the first call that can be
  // recorded.
  host.sim.trace.onCall = [&](std::string_view name, const List&) { calls.emplace_back(name); };
  host.sim.application.terminate();
  // The script defines a close handler, but quitting has already begun, so closing the menu must
  // add nothing after doquit.
  host.sim.menus.close();
  EXPECT_EQ(calls, (std::vector<std::string>{"doquit"}));
}

}  // namespace
}  // namespace quillet
