// The GTK part loaded on first use: the real module in this process, and a
// module that is not there (menus are then not shown, with one log line).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Modules.h"
#include "Platform/desktop/GtkLoader.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"

namespace quillet::desktop {
namespace {

using test::pumpFor;
using test::pumpUntil;

// Runs a LazyMenuPopper over a GtkLoader twice, once with the default module and once with a
// module name that does not exist. The first pop-up is what loads the module. The fixture collects
// the module log, the delegate calls and the chosen titles, and each test compares these records
// as it pumps the main loop. Both tests expect a willOpen and didClose pair for each pop-up,
// whether or not a menu appears.
class Journal : public MenuDelegate {
 public:
  void menuWillOpen(Menu&) override { events.emplace_back("willOpen"); }
  void menuDidClose(Menu&) override { events.emplace_back("didClose"); }
  std::vector<std::string> events;
};

// The menu is given the address of `journal` and the action a reference to `chosen`, so both must
// outlive the menu. As fixture members they do.
std::shared_ptr<Menu> menuOf(Journal& journal, std::vector<std::string>& chosen) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &journal;
  auto item = std::make_shared<MenuItem>();
  item->title = "Item";
  item->action = [&chosen](MenuItem& made) { chosen.push_back(made.title); };
  menu->addItem(item);
  return menu;
}

class GtkLoaderTest : public test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    setModuleLog([this](std::string_view line) { moduleLines.emplace_back(line); });
  }
  // The log handler captures the fixture, so it is replaced before the fixture goes.
  void TearDown() override { setModuleLog({}); }

  sim::SimSystemLog log;
  std::vector<std::string> moduleLines;
  Journal journal;
  std::vector<std::string> chosen;
};

TEST_F(GtkLoaderTest, TheModuleLoadsWithTheFirstMenuAndShowsIt) {
  GtkLoader gtk{log};
  LazyMenuPopper popper{gtk};
  EXPECT_EQ(gtk.loaded(), nullptr);
  EXPECT_FALSE(popper.isShowing());
  int started = 0;
  gtk.onStarted([&] { ++started; });

  int closed = 0;
  popper.popUpAt(menuOf(journal, chosen), Point{100, 100}, [&] { ++closed; });
  ASSERT_NE(gtk.loaded(), nullptr) << (log.lines.empty() ? "" : log.lines.back());
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(moduleLines.empty());
  EXPECT_GE(gtk.loaded()->windowScale(), 1);
  EXPECT_GT(gtk.loaded()->doubleClickMilliseconds(), 0);
  ASSERT_TRUE(pumpUntil([&] { return popper.isShowing(); })) << journal.events.size();
  popper.closeMenu();
  EXPECT_FALSE(popper.isShowing());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"willOpen", "didClose"}));
  EXPECT_EQ(gtk.part(), gtk.loaded());  // loaded once
  EXPECT_EQ(started, 1);
}

TEST_F(GtkLoaderTest, WithoutTheModuleMenusAreNotShownAndOneLineSaysSo) {
  GtkLoader gtk{log, "quillet_gtk_absent_here"};
  LazyMenuPopper popper{gtk};

  int closed = 0;
  popper.popUpAtPointer(menuOf(journal, chosen), [&] { ++closed; });
  EXPECT_FALSE(popper.isShowing());
  // Told as a menu that could not be shown: opening at once, closing from the main loop.
  EXPECT_EQ(journal.events, std::vector<std::string>{"willOpen"});
  ASSERT_TRUE(pumpUntil([&] { return closed == 1; }));
  EXPECT_EQ(journal.events, (std::vector<std::string>{"willOpen", "didClose"}));

  popper.popUpAt(menuOf(journal, chosen), Point{10, 10}, [&] { ++closed; });
  // The closing of this second pop-up is still waiting for the main loop. closeMenu runs it now,
  // taking `closed` from 1 to 2, and the pump below shows that the waiting call does not run
  // again.
  popper.closeMenu();  // finishes at once
  EXPECT_EQ(closed, 2);
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(journal.events.size(), 4U);
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(gtk.part(), nullptr);

  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  // Two pop-ups and one part() call asked for the module, yet its absence is logged once.
  ASSERT_EQ(moduleLines.size(), 1U);
  EXPECT_NE(moduleLines[0].find("The library quillet_gtk_absent_here is absent"), std::string::npos) << moduleLines[0];
}

}  // namespace
}  // namespace quillet::desktop
