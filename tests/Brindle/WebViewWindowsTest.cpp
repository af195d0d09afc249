// The web-view window record: its keys in their order, the defaults of a new
// window, the placement, deletion and the frames saved under frame names.
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/HostSettings.h"
#include "Brindle/InfoRecords.h"
#include "tests/support/WebViewHost.h"

namespace quillet {
namespace {

using test::n;
using test::t;
using test::textRecord;
using test::texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Load = sim::SimWebViewWindow::Load;

// The tests hand records to a launched host and inspect the simulated window, the saved defaults
// and the log. The run loop is advanced by hand, so a test decides exactly when a delayed frame
// write becomes due.
class WebViewWindowsTest : public test::WebViewHost {
 protected:
  /// Lets the windows stay still long enough for their frames to be written.
  void pause() { sim_.runLoop.advance(WebViewWindows::kFrameSaveDelay); }
};

TEST_F(WebViewWindowsTest, AFirstRecordWithOnlyANameMakesAHiddenDefaultPanel) {
  sim::SimWebViewWindow* w = open("panel");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->style, 27U);
  EXPECT_EQ(w->windowLevel, (WindowLevel{LevelBand::StatusLevel, 9}));
  EXPECT_FALSE(w->hidesOnDeactivate);
  EXPECT_FALSE(w->canHide);
  // 320 left of the mouse, the bottom edge 480 below the top of the screen.
  EXPECT_EQ(w->frameRect, test::rect(380, 420, 640, 480));
  // The window is registered under its name as soon as the record is applied, and a record with
  // nothing but a name is no reason for a log line.
  ASSERT_EQ(delegate_->infoRecords().nameToWindowDic().size(), 1U);
  EXPECT_EQ(delegate_->infoRecords().nameToWindowDic()[0].first, "panel");
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

// One record and the check of its effect. The check also receives the platform, because some keys
// act on state shared by the windows or are only visible in the log.
struct RecordCase {
  const char* name;
  Record keys;
  std::function<void(const sim::SimWebViewWindow&, const sim::SimPlatform&)> check;
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

// With the default style a content height of 300 gives a frame of 322, as the title bar adds 22.
// "Cursor" centres the window on the mouse: x is 700, so a width of 400 starts at 700 - 200 = 500.
// The initial y counts down from the top of the screen, while frames count up from the bottom: 900
// - 480 - 50 = 370.
const RecordCase kRecordCases[] = {
    {"InitialHeightIsTheContentHeight", textRecord({{"initialheight", n(300)}}),
     [](const auto& w, const auto&) { EXPECT_EQ(w.frameRect.size.height, 322); }},
    {"BorderlessHasNoTitleBar",
     textRecord({{"stylelist", ScriptValue(texts({"borderless"}))}, {"initialheight", n(300)}}),
     [](const auto& w, const auto&) {
       // Without a title bar the content height is the whole frame height, so 300 stays 300. The
       // style must therefore be known before the frame is computed.
       EXPECT_EQ(w.style, 0U);
       EXPECT_EQ(w.frameRect.size.height, 300);
     }},
    {"CursorXIsNotNegative", textRecord({{"initialx", t("Cursor")}, {"initialwidth", n(400)}}),
     [](const auto& w, const auto&) { EXPECT_EQ(w.frameRect.origin.x, 500); }},
    {"InitialYFromTheTop", textRecord({{"initialy", n(50)}}),
     [](const auto& w, const auto&) { EXPECT_EQ(w.frameRect.origin.y, 900 - 480 - 50); }},
    {"FloatingPlusOne", textRecord({{"level", t("Floating")}, {"levelplus", n(1)}}),
     [](const auto& w, const auto&) {
       // The level word matches without case, and the 6 already includes the 1 from "levelplus".
       EXPECT_EQ(w.windowLevel, (WindowLevel{LevelBand::FloatingLevel, 6}));
     }},
    {"NumericLevelWithoutLevelPlus", textRecord({{"level", n(3)}, {"levelplus", n(1)}}),
     [](const auto& w, const auto&) {
       // A number is taken as it stands in the normal band. Adding "levelplus" here would give 4.
       EXPECT_EQ(w.windowLevel, (WindowLevel{LevelBand::NormalLevel, 3}));
     }},
    {"DesktopIconIsNotDesktop", textRecord({{"level", t("desktopicon")}}),
     [](const auto& w, const auto&) { EXPECT_EQ(w.windowLevel.band, LevelBand::DesktopIconLevel); }},
    {"UnknownLevelWordLeavesTheLevelWithALogLine", textRecord({{"level", t("topmost")}}),
     [](const auto& w, const auto& sim) {
       // An unknown word sets no level, not even the status level that a new window gets when the
       // key is absent.
       EXPECT_EQ(w.windowLevel, (WindowLevel{LevelBand::NormalLevel, 4})) << "the backend's own level";
       EXPECT_EQ(sim.log.linesContaining("level not known").size(), 1U);
     }},
    {"AlphaThenDrawsBackground", textRecord({{"alpha", n(0.5)}, {"drawsbackground", n(1)}}),
     [](const auto& w, const auto&) {
       // The order matters: an alpha value makes the window non-opaque, and the background key,
       // applied afterwards, makes it opaque again. Applied the other way round, this window would
       // end up non-opaque.
       EXPECT_EQ(w.alphaValue, 0.5);
       EXPECT_TRUE(w.opaque);
       EXPECT_TRUE(w.drawsBackground);
     }},
    {"AlphaMakesTheWindowNonOpaque", textRecord({{"alphavalue", n(0.25)}}),
     [](const auto& w, const auto&) { EXPECT_FALSE(w.opaque); }},
    {"TransparentPage", textRecord({{"drawsbackground", ScriptValue::boolean(false)}, {"ignoresmouseevents", t("1")}}),
     [](const auto& w, const auto&) {
       // Turning the background off clears both flags, since an opaque window could not show what
       // lies behind the page. The text "1" counts as true for a flag.
       EXPECT_FALSE(w.opaque);
       EXPECT_FALSE(w.drawsBackground);
       EXPECT_TRUE(w.ignoresMouseEvents);
     }},
    {"PreferencesAreShared", textRecord({{"loadsimagesautomatically", n(0)}, {"javaenabled", n(1)}}),
     [](const auto&, const auto& sim) {
       // Preferences belong to the web-view backend and not to one window. A preference that no
       // record mentions stays unset, which differs from being set to false.
       EXPECT_EQ(sim.webViews.preferences[0], false);
       EXPECT_EQ(sim.webViews.preferences[2], true);
       EXPECT_EQ(sim.webViews.preferences[1], std::nullopt);
     }},
    {"UrlWinsOverHtml", textRecord({{"url", t("https://example.org/a?b=1")}, {"html", t("<p>x</p>")}}),
     [](const auto& w, const auto&) {
       // Exactly one load is recorded, so the HTML is dropped and not loaded after the URL.
       EXPECT_THAT(w.loads, ElementsAre(Load{"https://example.org/a?b=1", std::nullopt, std::nullopt}));
     }},
    {"AUrlThatIsNotOneFallsBackToHtml",
     textRecord({{"url", t("not a url")}, {"html", t("<b>x</b>")}, {"baseurl", t("https://example.org/")}}),
     [](const auto& w, const auto& sim) {
       // An HTML load has an empty URL field and carries the base URL as its third field. The
       // rejected URL costs one log line but does not stop the record.
       EXPECT_THAT(w.loads, ElementsAre(Load{"", "<b>x</b>", "https://example.org/"}));
       EXPECT_EQ(sim.log.linesContaining("is not a URL").size(), 1U);
     }},
    {"VisibleShowsWithoutKey", textRecord({{"visible", n(1)}, {"title", t("Panel")}}),
     [](const auto& w, const auto&) {
       // Showing a window must not take the keyboard focus, which is what separates "visible" from
       // "activate".
       EXPECT_TRUE(w.visible);
       EXPECT_FALSE(w.key);
       EXPECT_EQ(w.title, "Panel");
     }},
    {"ActivateMakesKey", textRecord({{"activate", n(1)}}),
     [](const auto& w, const auto&) {
       // No "visible" key is given: activating a hidden window shows it as well.
       EXPECT_TRUE(w.visible);
       EXPECT_TRUE(w.key);
     }},
    {"KeysMatchWithoutCase", textRecord({{"Visible", n(1)}, {"HidesOnDeactivate", n(1)}, {"WIDTH", n(200)}}),
     [](const auto& w, const auto&) {
       EXPECT_TRUE(w.visible);
       EXPECT_TRUE(w.hidesOnDeactivate);
       EXPECT_EQ(w.frameRect.size.width, 200);
     }},
};

class WebViewRecordTest : public WebViewWindowsTest, public ::testing::WithParamInterface<RecordCase> {};

// Each case starts with a fresh host and opens a new window, so the result depends on its keys and
// the defaults of a new window, not on earlier cases.
TEST_P(WebViewRecordTest, AppliesTheKeys) {
  const RecordCase& c = GetParam();
  sim::SimWebViewWindow* w = open("w", c.keys);
  ASSERT_NE(w, nullptr);
  c.check(*w, sim_);
}

INSTANTIATE_TEST_SUITE_P(Keys, WebViewRecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& param) { return param.param.name; });

TEST_F(WebViewWindowsTest, ALaterRecordChangesOnlyItsKeys) {
  sim::SimWebViewWindow* w = open("w", textRecord({{"visible", n(1)}, {"level", t("floating")}}));
  const int frames = w->setFrameCount;
  // The default placement depends on the mouse. Moving it means that a second placement would put
  // the window elsewhere, and the frame counter below catches even a repeated, unchanged one.
  sim_.input.mouse = Point{10, 10};
  open("w", textRecord({{"visible", n(0)}}));
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->setFrameCount, frames) << "no placement key was read";
  EXPECT_EQ(w->windowLevel.band, LevelBand::FloatingLevel);
  // The style and level survive because the defaults for absent keys apply only when the window is
  // created.
  EXPECT_EQ(w->style, 27U);
  EXPECT_EQ(sim_.webViews.createdCount, 1);
}

TEST_F(WebViewWindowsTest, DeleteWinsOverEveryOtherKey) {
  open("w");
  // Both keys are in one record, and the window must still end up hidden and unregistered.
  open("w", textRecord({{"delete", n(1)}, {"visible", n(1)}}));
  EXPECT_TRUE(delegate_->webViewWindows().nameToWindowDic().empty());
  EXPECT_TRUE(delegate_->infoRecords().nameToWindowDic().empty());
  // Both dictionaries forget the window at once, but the object lives until the loop runs. Code
  // still on the call stack can thus finish with it, while a lookup by name no longer finds it.
  ASSERT_NE(simWindow("w"), nullptr) << "released on the next turn of the loop";
  EXPECT_FALSE(simWindow("w")->visible);
  sim_.runLoop.runPending();
  EXPECT_EQ(simWindow("w"), nullptr);
  open("w", textRecord({{"delete", n(1)}}));
  EXPECT_EQ(sim_.webViews.createdCount, 1) << "deleting a name without a window does nothing";
}

TEST_F(WebViewWindowsTest, RecordsWithoutAUsableNameAreIgnored) {
  // The three records have no name, an empty name and a number for a name. A number is not turned
  // into text, and none of them is worth a log line.
  for (const Record& record : {textRecord({{"visible", n(1)}}), textRecord({{"name", t("")}}),
                               textRecord({{"name", n(3)}, {"visible", n(1)}})}) {
    window(record);
  }
  EXPECT_EQ(sim_.webViews.createdCount, 0);
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(WebViewWindowsTest, TheSingleRecordGoesBeforeTheList) {
  // The list stands first in this record, yet the single window is applied first. Both set the
  // title of "w", so the last one applied wins, and the title "list" reveals the order.
  apply(textRecord(
      {{"webviewwindowlist", ScriptValue(List{ScriptValue(textRecord({{"name", t("w")}, {"title", t("list")}})),
                                              ScriptValue(textRecord({{"name", t("v")}}))})},
       {"webviewwindow", ScriptValue(textRecord({{"name", t("w")}, {"title", t("single")}}))}}));
  EXPECT_EQ(simWindow("w")->title, "list");
  // The window named twice is created once and keeps its first place, followed by "v" from the
  // list.
  ASSERT_EQ(delegate_->webViewWindows().nameToWindowDic().size(), 2U);
  EXPECT_EQ(delegate_->webViewWindows().nameToWindowDic()[1].first, "v");
}

TEST_F(WebViewWindowsTest, FramesSavedUnderAFrameNameSurviveARelaunch) {
  open("w", textRecord({{"frameautosavename", t("Pad")}, {"initialx", n(100)}, {"initialy", n(200)}}));
  pause();
  // The y of 220 comes from the top-based key: 900 - 480 - 200. The last four numbers do not
  // change when the window moves.
  EXPECT_EQ(savedFrame("Pad"), "100 220 640 480 0 0 1920 1056");
  simWindow("w")->userSetFrame(test::rect(50, 60, 700, 500));
  pause();
  EXPECT_EQ(savedFrame("Pad"), "50 60 700 500 0 0 1920 1056");
  // The new host shares no windows with the old one, so the frame can only come from the simulated
  // defaults, which outlive it.
  launch();
  // The window has another name on purpose: the frame name alone links it to the saved frame.
  sim::SimWebViewWindow* again = open("other", textRecord({{"frameusingname", t("Pad")}, {"initialx", n(5)}}));
  EXPECT_EQ(again->frameRect, test::rect(50, 60, 700, 500)) << "a restored frame takes no initial key";
}

TEST_F(WebViewWindowsTest, TheFrameNameFlagUsesTheWindowName) {
  // The defaults are filled before any window opens, one entry with a full frame and one that
  // breaks off after two numbers. Frames are stored under this prefix followed by the frame name.
  sim_.defaults.setObject("NSWindow Frame w", ScriptValue("1 2 300 400 0 0 1440 877"));
  sim_.defaults.setObject("NSWindow Frame bad", ScriptValue("1 2 x"));
  // The flag has to be applied before the windows open, as a frame is restored during creation.
  // From then on the window name replaces the frame name given in the record.
  apply(textRecord({{"autosaveandrestorewindowframebyname", n(1)}}));
  EXPECT_EQ(open("w", textRecord({{"frameusingname", t("ignored")}}))->frameRect, test::rect(1, 2, 300, 400));
  // An unreadable frame is treated like an absent one: the default placement applies and one line
  // is logged.
  EXPECT_EQ(open("bad")->frameRect, test::rect(380, 420, 640, 480));
  EXPECT_EQ(sim_.log.linesContaining("not readable").size(), 1U);
  pause();
  // The flag also turns saving on, so the broken entry is replaced by the current frame without a
  // "frameautosavename" key.
  EXPECT_EQ(savedFrame("bad"), "380 420 640 480 0 0 1920 1056");
}

TEST_F(WebViewWindowsTest, ADraggedWindowWritesItsFrameOnceItStaysStill) {
  open("w", textRecord({{"frameautosavename", t("Pad")}}));
  // The frame of the new window is written first, so that the counter and text taken next are a
  // settled starting point.
  pause();
  const std::string first = savedFrame("Pad");
  const int writes = sim_.defaults.synchronizeCount;
  // Each move comes 0.01 s after the one before and starts the wait again, so a full second of
  // dragging passes without a write.
  for (int i = 1; i <= 100; ++i) {
    simWindow("w")->userSetFrame(test::rect(i, 2 * i, 640, 480));
    sim_.runLoop.advance(0.01);
  }
  EXPECT_EQ(sim_.defaults.synchronizeCount, writes) << "nothing written while the window moves";
  EXPECT_EQ(savedFrame("Pad"), first);
  // The last move is already 0.01 s old. This step ends 0.01 s short of the delay, and the next
  // 0.02 s ends 0.01 s past it.
  sim_.runLoop.advance(WebViewWindows::kFrameSaveDelay - 0.02);
  EXPECT_EQ(sim_.defaults.synchronizeCount, writes) << "not still long enough yet";
  sim_.runLoop.advance(0.02);
  EXPECT_EQ(sim_.defaults.synchronizeCount, writes + 1);
  EXPECT_EQ(savedFrame("Pad"), "100 200 640 480 0 0 1920 1056");
  sim_.runLoop.advance(5);
  EXPECT_EQ(sim_.defaults.synchronizeCount, writes + 1) << "a still window writes nothing more";
  // No timer may be left running after the write, or an idle host would keep waking up.
  EXPECT_EQ(sim_.runLoop.activeTimerCount(), 0U);
}

TEST_F(WebViewWindowsTest, AWindowThatIsNotStillYetIsRestoredFromItsNewestFrame) {
  open("w", textRecord({{"frameautosavename", t("Pad")}}));
  // There is no pause after the move, so the delay has not run out. A restore must take the
  // pending frame over an older one in the defaults.
  simWindow("w")->userSetFrame(test::rect(7, 8, 300, 200));
  EXPECT_EQ(open("v", textRecord({{"frameusingname", t("Pad")}}))->frameRect, test::rect(7, 8, 300, 200));
}

// Whatever ends a window's moves writes its newest frame at once.
enum class FrameWriteEnd { Quit, Deletion, Closing, HostGoneWithoutTerminating };

struct FrameWriteCase {
  const char* name;
  FrameWriteEnd end;
};

void PrintTo(const FrameWriteCase& c, std::ostream* out) { *out << c.name; }

class FrameWriteTest : public WebViewWindowsTest, public ::testing::WithParamInterface<FrameWriteCase> {
 protected:
  // Ends the moves of "w" in the given way. The caller must have opened "w" with a frame name and
  // moved it, so that a write is still pending.
  void end(FrameWriteEnd how) {
    switch (how) {
      case FrameWriteEnd::Quit:
        // Terminating reaches the host only through the application's delegate, so it has to be
        // registered first.
        sim_.application.setDelegate(delegate_.get());
        sim_.application.terminate();
        break;
      case FrameWriteEnd::Deletion:
        open("w", textRecord({{"delete", n(1)}}));
        break;
      case FrameWriteEnd::Closing:
        simWindow("w")->userClose();
        break;
      case FrameWriteEnd::HostGoneWithoutTerminating:
        // A second launch replaces the running host without a terminate call, so the pending frame
        // has to be written while the old host goes away.
        launch();
        break;
    }
  }
};

const FrameWriteCase kFrameWriteCases[] = {
    {"QuitRightAfterAMove", FrameWriteEnd::Quit},
    {"Deletion", FrameWriteEnd::Deletion},
    {"Closing", FrameWriteEnd::Closing},
    {"HostGoneWithoutTerminating", FrameWriteEnd::HostGoneWithoutTerminating},
};

TEST_P(FrameWriteTest, WritesTheLastFrameAtOnce) {
  open("w", textRecord({{"frameautosavename", t("Pad")}}));
  pause();
  simWindow("w")->userSetFrame(test::rect(10, 20, 640, 480));
  // No time passes between the two moves, so both share one pending write, and only the newer
  // frame may reach the defaults.
  simWindow("w")->userSetFrame(test::rect(30, 40, 500, 400));
  const int writes = sim_.defaults.synchronizeCount;
  end(GetParam().end);
  EXPECT_EQ(savedFrame("Pad"), "30 40 500 400 0 0 1920 1056");
  EXPECT_EQ(sim_.defaults.synchronizeCount, writes + 1);
  // Waiting past the delay shows that the early write also cancelled the pending one. A timer left
  // behind would raise the counter to two.
  sim_.runLoop.advance(1);
  EXPECT_EQ(sim_.defaults.synchronizeCount, writes + 1) << "written once";
}

INSTANTIATE_TEST_SUITE_P(Ends, FrameWriteTest, ::testing::ValuesIn(kFrameWriteCases),
                         [](const ::testing::TestParamInfo<FrameWriteCase>& param) { return param.param.name; });

TEST_F(WebViewWindowsTest, ClearingTheCacheReachesTheWebViews) {
  apply(textRecord({{"clearwebviewcache", n(1)}}));
  // The key is a flag and not a mere trigger: 0 clears nothing, so the count stays at one.
  apply(textRecord({{"clearwebviewcache", n(0)}}));
  EXPECT_EQ(sim_.webViews.clearCacheCount, 1);
}

TEST_F(WebViewWindowsTest, WithoutWebViewsTheKeysAndCommandsLogOnce) {
  sim_.webViews.isAvailable = false;
  // The host is launched again after the switch, so it runs without web views from its start.
  launch();
  open("w", textRecord({{"visible", n(1)}}));
  open("v");
  apply(textRecord({{"clearwebviewcache", n(1)}}));
  // With no window to find, commands reply just as they do for an unknown name.
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"w", "1"}))).value, ScriptValue::missing());
  EXPECT_EQ(send("PGFD", "sPDF", ScriptValue("/tmp/x.pdf")).value, ScriptValue("Error : WebView not found"));
  // Three records and two commands went through, but the notice appears once, so a script that
  // repeats them cannot flood the log.
  EXPECT_THAT(sim_.log.lines, ElementsAre("web-view windows need a desktop; \"webviewwindow\" ignored"));
  EXPECT_TRUE(delegate_->webViewWindows().nameToWindowDic().empty());
}

TEST_F(WebViewWindowsTest, WithoutWebViewsTheTraceFollowsTheWindows) {
  sim_.webViews.isAvailable = false;
  launch();
  open("w", textRecord({{"url", t("https://example.org/")}, {"visible", n(1)}}));
  open("w", textRecord({{"html", t("<p>")}, {"visible", n(0)}}));
  open("w", textRecord({{"url", t("not a url")}}));
  open("w", textRecord({{"delete", n(1)}}));
  open("w", textRecord({{"delete", n(1)}}));
  // Within one record, creation comes before loading and loading before showing. The invalid URL
  // leaves no entry, and neither does the second deletion, as the name is already gone.
  EXPECT_THAT(sim_.trace.windowChanges, ElementsAre("w created", "w loaded https://example.org/", "w shown",
                                                    "w loaded HTML", "w hidden", "w deleted"));
  EXPECT_EQ(sim_.webViews.createdCount, 0);
}

}  // namespace
}  // namespace quillet
