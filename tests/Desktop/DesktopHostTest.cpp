// The quillet executable on the desktop backend, end to end: a utility's item registers with the tests'
// watcher, and what the panel does with it (Activate, ContextMenu, dbusmenu events) reaches the script's
// handlers, whose results come back over the bus.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWatcher.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillet::test {
namespace {

constexpr double kExitTimeout = 20;

// Each handler leaves its mark in the title, so the order in which they ran shows on the bus.
constexpr const char* kRecorder = R"(
marks = ""
local function mark(text)
  marks = marks .. text .. ";"
  return { menubaritemtitle = marks }
end
function doInit() return { menubaritemtitle = "ready" } end
function doClickMenubarItem() return mark("click") end
function doDoubleClickMenubarItem() return mark("double") end
function doRightClickMenubarItem() return mark("right") end
function doMenuDidClose() return mark("close") end
function doReopen() return mark("reopen") end
function doSelectMenuItem(title, tag)
  local result = mark("select " .. title .. " " .. tag)
  if title == "Drop the menu" then result.menuitemlist = {} end
  return result
end
)";

constexpr const char* kMenu = R"(
local init = doInit
function doInit()
  local result = init()
  result.menuitemlist = { "Alpha", "---tag 7", "Beta", "---disable", "Gamma_1", "---state on", "---separatorItem",
    "More", "---submenu", "Inner", "---tag 3", "---end submenu", "Drop the menu" }
  return result
end
)";

std::string textOf(GVariant* value) {
  if (value == nullptr) {
    return "<no value>";
  }
  std::string text =
      g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "<not a text>";
  g_variant_unref(value);
  return text;
}

class DesktopHostTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    ASSERT_TRUE(watcher_.connected());
    ASSERT_TRUE(watcher_.start());
  }

  /// A bundle whose identifier is the test's own, so no two tests' hosts meet as one application.
  std::string makeUtility(const std::string& script) {
    const std::string bundle = makeBundle(temp_.path(), "Utility");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    writeFile(bundle + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>org.quillet.test.desktop." +
                  name + "</string></dict></plist>\n");
    writeFile(scriptPath(bundle), script);
    return bundle;
  }

  std::unique_ptr<ChildProcess> startHost(const std::string& bundle,
                                          std::map<std::string, std::string> environment = {}) {
    environment.emplace("QUILLET_BACKEND", "desktop");
    environment.emplace("XDG_CONFIG_HOME", temp_.path() + "/config");
    environment.emplace("HOME", temp_.path());
    auto host = std::make_unique<ChildProcess>(QUILLET_EXECUTABLE, std::vector<std::string>{bundle}, environment);
    EXPECT_TRUE(host->started());
    return host;
  }

  /// The environment of a host that loads WebKit. Under AddressSanitizer its
  /// leak check is off: LeakSanitizer's tracer can crash stopping WebKit's
  /// threads at exit (a sanitizer failure, not a leak). The hosts of the other
  /// tests, which never load WebKit, keep the check.
  static std::map<std::string, std::string> webkitHostEnvironment() {
    std::map<std::string, std::string> environment;
    const char* options = std::getenv("ASAN_OPTIONS");
    // Without options of its own a sanitizer build checks for leaks too.
    environment.emplace("ASAN_OPTIONS", options != nullptr && *options != '\0'
                                            ? std::string(options) + ":detect_leaks=0"
                                            : std::string("detect_leaks=0"));
    return environment;
  }

  /// Starts the utility and waits for its item; the item is items().back().
  std::unique_ptr<ChildProcess> startAndRegister(const std::string& script) {
    auto host = startHost(makeUtility(script));
    EXPECT_TRUE(watcher_.waitForRegistrations(1, std::chrono::seconds(20))) << host->output();
    return host;
  }

  TestWatcher::Item item() const { return watcher_.items().back(); }
  std::string title() { return textOf(watcher_.property(item(), "Title")); }
  bool waitForTitle(const std::string& expected) {
    return pumpUntil([&] { return title() == expected; }, std::chrono::seconds(10));
  }
  std::string menuPath() {
    GVariant* path = watcher_.property(item(), "Menu");
    std::string text = path != nullptr && g_variant_is_of_type(path, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(path, nullptr)
                           : "";
    if (path != nullptr) {
      g_variant_unref(path);
    }
    return text;
  }
  bool itemIsMenu() {
    GVariant* value = watcher_.property(item(), "ItemIsMenu");
    const bool isMenu = value != nullptr && g_variant_get_boolean(value);
    if (value != nullptr) {
      g_variant_unref(value);
    }
    return isMenu;
  }

  TempDir temp_;
  TestWatcher watcher_;
};

TEST_F(DesktopHostTest, ActivateIsAClickAndASecondQuickOneADoubleClick) {
  auto host = startAndRegister(kRecorder);
  ASSERT_TRUE(waitForTitle("ready"));
  EXPECT_FALSE(itemIsMenu());

  ASSERT_TRUE(watcher_.call(item(), "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(waitForTitle("click;")) << title();
  // Far apart from the first: a click of its own.
  pumpFor(std::chrono::milliseconds(600));
  // Two at once: a click, then the double click.
  ASSERT_TRUE(watcher_.call(item(), "Activate", g_variant_new("(ii)", 10, 10)));
  ASSERT_TRUE(watcher_.call(item(), "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(waitForTitle("click;click;click;double;")) << title();
}

TEST_F(DesktopHostTest, TheIdleHostMapsNoGtkUntilTheFirstPopUpMenu) {
  auto host = startAndRegister(std::string(kRecorder) + kMenu);
  ASSERT_TRUE(waitForTitle("ready"));
  ASSERT_TRUE(pumpUntil([&] { return itemIsMenu(); }));
  // The item and its menu, drawn by the panel, are up: nothing of GTK is needed for them.
  const std::string idle = mappedFiles(host->pid());
  EXPECT_NE(idle.find("quillet_desktop"), std::string::npos) << idle;
  for (const char* library : {"libgtk-3", "libgdk-3", "quillet_gtk"}) {
    EXPECT_EQ(idle.find(library), std::string::npos) << library << " mapped while idle:\n" << idle;
  }
  // A panel that sends Activate to an item with a menu gets the menu as a pop-up, which loads GTK.
  ASSERT_TRUE(watcher_.call(item(), "Activate", g_variant_new("(ii)", 10, 10)));
  std::string shown;
  EXPECT_TRUE(pumpUntil(
      [&] {
        shown = mappedFiles(host->pid());
        return shown.find("libgtk-3") != std::string::npos && shown.find("quillet_gtk") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << shown << host->output();
}

TEST_F(DesktopHostTest, TheIdleHostMapsNoWebkitUntilTheFirstWebViewWindow) {
  auto host = startAndRegister(std::string(kRecorder) + R"(
function doClickMenubarItem()
  return { webviewwindow = { name = "panel", visible = 1,
    html = "<script>document.title = Quillet.runHandler('frompage', 'hi')</script>" } }
end
function dohandlerfromjavascriptfrompage(value) return { menubaritemtitle = "page " .. value, result = "back" } end
)");
  ASSERT_TRUE(waitForTitle("ready"));
  const std::string idle = mappedFiles(host->pid());
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "quillet_webkit"}) {
    EXPECT_EQ(idle.find(library), std::string::npos) << library << " mapped while idle:\n" << idle;
  }
  // The window's page calls the script as it loads.
  ASSERT_TRUE(watcher_.call(item(), "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(waitForTitle("page hi")) << title() << host->output();
  const std::string shown = mappedFiles(host->pid());
  EXPECT_NE(shown.find("quillet_webkit"), std::string::npos) << shown;
}

TEST_F(DesktopHostTest, ContextMenuRaisesTheRightClickAndOpensNoMenu) {
  auto host = startAndRegister(std::string(kRecorder) + kMenu);
  ASSERT_TRUE(waitForTitle("ready"));
  ASSERT_TRUE(watcher_.call(item(), "ContextMenu", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(waitForTitle("right;")) << title();
  // A menu that had opened would close some time later and say so.
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(title(), "right;");
}

TEST_F(DesktopHostTest, TheMenuIsExportedAsTheScriptWroteIt) {
  auto host = startAndRegister(std::string(kRecorder) + kMenu);
  ASSERT_TRUE(waitForTitle("ready"));
  ASSERT_TRUE(pumpUntil([&] { return itemIsMenu(); }));
  const std::optional<MenuNode> root = watcher_.layout(item(), menuPath());
  ASSERT_TRUE(root.has_value()) << watcher_.lastError();

  // The script's items, then what the host adds: nothing here.
  ASSERT_GE(root->children.size(), 6u);
  const std::vector<MenuNode>& items = root->children;
  EXPECT_EQ(items[0].label, "Alpha");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].label, "Beta");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_EQ(items[2].label, "Gamma__1");  // a literal underscore, not a mnemonic
  EXPECT_EQ(items[2].toggleType, "checkmark");
  EXPECT_EQ(items[2].toggleState, 1);
  EXPECT_EQ(items[3].type, "separator");
  EXPECT_EQ(items[4].label, "More");
  EXPECT_EQ(items[4].childrenDisplay, "submenu");
  ASSERT_EQ(items[4].children.size(), 1u);
  EXPECT_EQ(items[4].children[0].label, "Inner");
}

TEST_F(DesktopHostTest, AChoiceClosesTheMenuThenRunsTheItemsHandler) {
  auto host = startAndRegister(std::string(kRecorder) + kMenu);
  ASSERT_TRUE(waitForTitle("ready"));
  ASSERT_TRUE(pumpUntil([&] { return itemIsMenu(); }));
  std::optional<MenuNode> root = watcher_.layout(item(), menuPath());
  ASSERT_TRUE(root.has_value() && root->children.size() >= 6);

  ASSERT_TRUE(watcher_.sendEvent(item(), menuPath(), 0, "opened"));
  ASSERT_TRUE(watcher_.sendEvent(item(), menuPath(), root->children[0].id, "clicked"));
  ASSERT_TRUE(watcher_.sendEvent(item(), menuPath(), 0, "closed"));
  EXPECT_TRUE(waitForTitle("close;select Alpha 7;")) << title();

  // Inside a submenu, with no "opened" first: panels differ in what they send.
  root = watcher_.layout(item(), menuPath());
  ASSERT_TRUE(root.has_value() && root->children.size() >= 6);
  ASSERT_TRUE(watcher_.sendEvent(item(), menuPath(), root->children[4].children.at(0).id, "clicked"));
  EXPECT_TRUE(waitForTitle("close;select Alpha 7;close;select Inner 3;")) << title();

  // A disabled item is not chosen.
  root = watcher_.layout(item(), menuPath());
  ASSERT_TRUE(root.has_value() && root->children.size() >= 6);
  watcher_.sendEvent(item(), menuPath(), root->children[1].id, "clicked");
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(title().find("Beta"), std::string::npos) << title();
}

TEST_F(DesktopHostTest, AnEmptyMenuListMakesTheItemClickableAgain) {
  auto host = startAndRegister(std::string(kRecorder) + kMenu);
  ASSERT_TRUE(waitForTitle("ready"));
  ASSERT_TRUE(pumpUntil([&] { return itemIsMenu(); }));
  std::optional<MenuNode> root = watcher_.layout(item(), menuPath());
  ASSERT_TRUE(root.has_value() && root->children.size() >= 6);
  ASSERT_TRUE(watcher_.sendEvent(item(), menuPath(), root->children[5].id, "clicked"));
  ASSERT_TRUE(waitForTitle("close;select Drop the menu 0;")) << title();
  EXPECT_TRUE(pumpUntil([&] { return !itemIsMenu(); }));

  ASSERT_TRUE(watcher_.call(item(), "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(waitForTitle("close;select Drop the menu 0;click;")) << title();
}

TEST_F(DesktopHostTest, ASecondStartReopensTheRunningCopy) {
  const std::string bundle = makeUtility(kRecorder);
  auto first = startHost(bundle);
  ASSERT_TRUE(watcher_.waitForRegistrations(1, std::chrono::seconds(20))) << first->output();
  ASSERT_TRUE(waitForTitle("ready"));

  // The running copy answers the second start itself: this process need not serve anything meanwhile.
  auto second = startHost(bundle);
  EXPECT_EQ(describe(second->waitForExit(kExitTimeout)), "exit 0") << second->output();
  EXPECT_EQ(second->output(), "");  // the hand-over says nothing, GLib included
  EXPECT_TRUE(waitForTitle("reopen;")) << title();
  EXPECT_EQ(watcher_.registrationCount(), 1u);  // no second item

  // Nor does the running copy when it ends.
  first->sendSignal(SIGTERM);
  EXPECT_EQ(describe(first->waitForExit(kExitTimeout)), "exit 0") << first->output();
  EXPECT_EQ(first->output().find("WARNING"), std::string::npos) << first->output();
}

TEST_F(DesktopHostTest, TerminationRemovesTheItemFromTheBus) {
  auto host = startAndRegister(kRecorder);
  ASSERT_TRUE(waitForTitle("ready"));
  const std::string service = item().service;
  host->sendSignal(SIGTERM);
  EXPECT_EQ(describe(host->waitForExit(kExitTimeout)), "exit 0") << host->output();
  EXPECT_TRUE(pumpUntil([&] { return !watcher_.nameHasOwner(service); }));
}

// A web-view window that saves its frame under a frame name, placed far from where the test moves it.
constexpr const char* kFramedPad = R"(
function doInit()
  return { menubaritemtitle = "ready", webviewwindow = { name = "pad", title = "Framed pad",
    frameautosavename = "Pad", frameusingname = "Pad", initialx = 40, initialy = 60,
    initialwidth = 300, initialheight = 200, visible = 1, html = "<p>pad</p>" } }
end
moves = 0
function doWindowDidMove(name)
  moves = moves + 1
  return { menubaritemtitle = "moves " .. moves }
end
)";

/// The client window titled `title` at or below `under`; 0 when there is none.
::Window windowTitled(Display* display, ::Window under, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, under, &name) != 0 && name != nullptr) {
    const bool same = title == name;
    XFree(name);
    if (same) {
      return under;
    }
  }
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) {
    return 0;
  }
  ::Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    found = windowTitled(display, children[i], title);
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

/// Where a mapped window's top-left corner is on the root window; none while it is not mapped.
std::optional<std::pair<int, int>> mappedPosition(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return std::make_pair(x, y);
}

/// Moves a window as a pager or a drag does: through the window manager when there is one.
void moveWindow(Display* display, ::Window window, int x, int y) {
  if (desktopSession().windowManager) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    // North-west gravity, x and y given, asked for by a pager.
    event.xclient.data.l[0] = NorthWestGravity | (1L << 8) | (1L << 9) | (2L << 12);
    event.xclient.data.l[1] = x;
    event.xclient.data.l[2] = y;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XMoveWindow(display, window, x, y);
  }
  XFlush(display);
}

TEST_F(DesktopHostTest, AFrameSavedUnderAFrameNameIsRestoredAfterARelaunch) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(desktopSession().display.c_str()), XCloseDisplay);
  ASSERT_NE(display, nullptr);
  const std::string bundle = makeUtility(kFramedPad);
  const auto padPosition = [&] {
    const ::Window pad = windowTitled(display.get(), DefaultRootWindow(display.get()), "Framed pad");
    return pad != 0 ? mappedPosition(display.get(), pad) : std::nullopt;
  };
  // Where the window stays, other than `other`: a window is placed again once the window manager has
  // framed it.
  const auto settledPad = [&](ChildProcess& host, const std::optional<std::pair<int, int>>& other) {
    std::optional<std::pair<int, int>> at;
    std::optional<std::pair<int, int>> before;
    EXPECT_TRUE(pumpUntil(
        [&] {
          before = at;
          pumpFor(std::chrono::milliseconds(300));
          at = padPosition();
          return at.has_value() && at == before && at != other;
        },
        std::chrono::seconds(30)))
        << host.output();
    return at;
  };

  auto first = startHost(bundle, webkitHostEnvironment());
  ASSERT_TRUE(watcher_.waitForRegistrations(1, std::chrono::seconds(20))) << first->output();
  const std::optional<std::pair<int, int>> placed = settledPad(*first, std::nullopt);
  ASSERT_TRUE(placed.has_value());
  const std::string beforeMove = title();
  moveWindow(display.get(), windowTitled(display.get(), DefaultRootWindow(display.get()), "Framed pad"), 400, 250);
  std::optional<std::pair<int, int>> moved;
  ASSERT_TRUE(pumpUntil([&] {
    moved = padPosition();
    return moved.has_value() && moved != placed;
  })) << first->output();
  // The script has heard of the move (its title counts the moves); the host quits before the window has
  // been still for the half second after which its frame is written: the frame is written as it terminates.
  ASSERT_TRUE(pumpUntil([&] { return title() != beforeMove; })) << title() << first->output();
  first->sendSignal(SIGTERM);
  ASSERT_EQ(describe(first->waitForExit(kExitTimeout)), "exit 0") << first->output();

  auto second = startHost(bundle, webkitHostEnvironment());
  const std::optional<std::pair<int, int>> restored = settledPad(*second, std::nullopt);
  EXPECT_EQ(restored, moved) << "placed first at " << placed->first << "," << placed->second << "\n"
                             << second->output();
  second->sendSignal(SIGTERM);
  EXPECT_EQ(describe(second->waitForExit(kExitTimeout)), "exit 0") << second->output();
}

// The backend is chosen by the session: a desktop that was asked for but is not there is one line, and the
// utility runs headless.
struct MissingDesktopCase {
  const char* name;
  std::map<std::string, std::string> environment;
  const char* line;
};

class DesktopHostFallbackTest : public DesktopHostTest, public ::testing::WithParamInterface<MissingDesktopCase> {};

TEST_P(DesktopHostFallbackTest, WithoutADesktopTheHostRunsHeadless) {
  const MissingDesktopCase& missing = GetParam();
  std::map<std::string, std::string> environment = missing.environment;
  // No user bus of the session to fall back on either.
  environment.emplace("XDG_RUNTIME_DIR", temp_.path());
  auto host = startHost(makeUtility(kRecorder), environment);
  EXPECT_TRUE(host->waitForOutput(missing.line, 20)) << host->output();
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(watcher_.registrationCount(), 0u);
  host->sendSignal(SIGTERM);
  EXPECT_EQ(describe(host->waitForExit(kExitTimeout)), "exit 0") << host->output();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopHostFallbackTest,
    ::testing::Values(
        MissingDesktopCase{"NoDisplay", {{"DISPLAY", ""}}, "quillet: running without the desktop: no display"},
        MissingDesktopCase{"WaylandWithoutXWayland",
                           {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}},
                           "quillet: running without the desktop: the Wayland session offers no X11 display"},
        MissingDesktopCase{"NoSessionBus",
                           {{"DBUS_SESSION_BUS_ADDRESS", ""}},
                           "quillet: running without the desktop: no session bus"}),
    [](const ::testing::TestParamInfo<MissingDesktopCase>& session) { return std::string(session.param.name); });

}  // namespace
}  // namespace quillet::test
