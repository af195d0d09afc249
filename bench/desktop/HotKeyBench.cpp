// Hot keys on a private X server: how long a key press another client
// sends with XTest takes to start the "doHotKey" handler of a host whose
// hot keys are the desktop backend's, beside the floor of the same press
// delivered to a focused window of the host's own connection; and how long
// building the key names' layout table over the server's layout takes,
// beside one X round trip. Each figure is the median of 5 repetitions.
// Usage: quillet_hotkey_bench [PRESSES]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/KeyNames.h"
#include "Platform/desktop/X11HotKeys.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XkbKeyboardLayout.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "bench/BenchFigures.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/FakeScriptEngine.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

using quillet::bench::microseconds;

using quillet::bench::median;

/// Runs the main context without sleeping until `done()` or 2 seconds.
bool spinUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (Clock::now() > deadline) {
      return false;
    }
    // The FALSE makes this call return at once when no source is ready, so the loop gets back to
    // the deadline test; a blocking iteration would hold up that test for as long as no event
    // came.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// XTest takes key codes, so the keysym is looked up in the client's keyboard map first. The event
// may wait in Xlib's output buffer, and callers follow with XFlush or XSync to send it to the
// server.
void key(Display* client, KeySym keysym, bool down) {
  XTestFakeKeyEvent(client, XKeysymToKeycode(client, keysym), down ? True : False, 0);
}

int run(int presses) {
  session::PrivateDisplay display;
  std::string error;
  if (!display.start(error)) {
    std::fprintf(stderr, "quillet_hotkey_bench: no X server: %s\n", error.c_str());
    return 1;
  }
  // Must come before both opens below: XOpenDisplay(nullptr) reads DISPLAY. The sender and the
  // host then hold separate connections to the same private server.
  setenv("DISPLAY", display.name().c_str(), 1);
  Display* client = XOpenDisplay(nullptr);
  auto connection = desktop::XConnection::open();
  if (client == nullptr || !connection) {
    std::fprintf(stderr, "quillet_hotkey_bench: no X connection\n");
    return 1;
  }

  // The host, on the sim backend but for its hot keys.
  test::TempDir dir;
  const std::string bundle = test::makeBundle(dir.path(), "Bench");
  sim::SimPlatform sim(bundle);
  desktop::X11HotKeys hotKeys(connection.get(), sim.log);
  ae::EventManager events;
  test::FakeScriptEngine engine;
  Clock::time_point handlerStart;
  bool handled = false;
  // The fake engine stands in for the script, so the clock is read as soon as the handler call
  // reaches it. It sets the flag for whichever handler is called, which is why the flag is cleared
  // right before each timed press.
  engine.respond = [&](const test::FakeScriptEngine::Call&) {
    handlerStart = Clock::now();
    handled = true;
    return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
  };
  // Written before awakeFromNib below, so that the script is in the bundle when the delegate
  // starts.
  test::writeFile(test::scriptPath(bundle), "-- bench\n");
  const Platform view = sim.view();
  // Takes the members from the sim's view one by one, because hotKeys has to be the X11 object
  // instead. A member added to Platform needs a line here as well.
  BrindleAppDelegate delegate(Platform{.runLoop = view.runLoop,
                                       .workspace = view.workspace,
                                       .screens = view.screens,
                                       .input = view.input,
                                       .log = view.log,
                                       .bundle = view.bundle,
                                       .system = view.system,
                                       .windows = view.windows,
                                       .defaults = view.defaults,
                                       .application = view.application,
                                       .statusBar = view.statusBar,
                                       .contextMenus = view.contextMenus,
                                       .images = view.images,
                                       .loginItems = view.loginItems,
                                       .trace = view.trace,
                                       .processes = view.processes,
                                       .standardInputIsConsole = false,
                                       .webViews = view.webViews,
                                       .commandService = view.commandService,
                                       .hotKeys = hotKeys,
                                       .keyboardLayout = view.keyboardLayout},
                              engine, events);
  delegate.awakeFromNib();
  List entries;
  // The hot key is F5 with command and shift; the timed loop presses it as Super_L, Shift_L and
  // F5. Change the two places together, or the presses no longer reach the handler.
  entries.emplace_back(test::textRecord(
      {{"name", "bench"}, {"keychar", "f5"}, {"modifierkeylist", ScriptValue(test::texts({"command", "shift"}))}}));
  delegate.handleAppleScriptResult(descriptorFromScriptValue(test::textRecord({{"hotkeylist", ScriptValue(entries)}})));
  if (hotKeys.hotKeys().size() != 1) {
    std::fprintf(stderr, "quillet_hotkey_bench: the hot key was not registered\n");
    return 1;
  }
  // One handler call before the timed loop, so that one-time work of a first call does not land in
  // the first sample. It can leave `handled` true, which the loop resets.
  delegate.doAppleScriptWithFunction("doWarm", {});

  // The floor: an unmodified key to a focused window of the host's connection.
  Display* own = connection->display();
  // Created on the host's own connection, so that the floor's key arrives through the same socket
  // and the same listeners as the hot key's event.
  const ::Window window = XCreateSimpleWindow(own, connection->rootWindow(), 0, 0, 100, 100, 0, 0, 0);
  connection->selectInput(window, KeyPressMask);
  XMapWindow(own, window);
  // The X server refuses the focus with BadMatch while a window is not viewable, so the mapping is
  // completed before the focus is asked for.
  XSync(own, False);
  XSetInputFocus(own, window, RevertToParent, CurrentTime);
  // The presses come over another connection, and the server promises no order between two
  // connections. Waiting here makes sure that the focus is set before the first press is sent.
  XSync(own, False);
  Clock::time_point delivered;
  bool arrived = false;
  const int listener = connection->addListener([&](const XEvent& event) {
    if (event.type == KeyPress && event.xkey.window == window) {
      delivered = Clock::now();
      arrived = true;
    }
  });

  std::vector<double> pressMedians;
  std::vector<double> floorMedians;
  for (int repetition = 0; repetition < 5; ++repetition) {
    std::vector<double> press;
    std::vector<double> floor;
    for (int i = 0; i < presses; ++i) {
      key(client, XK_Super_L, true);
      key(client, XK_Shift_L, true);
      // Waits until the server has handled both modifiers, so that the time measured below starts
      // with the F5 press alone.
      XSync(client, False);
      handled = false;
      const auto sent = Clock::now();
      key(client, XK_F5, true);
      // Sends the buffered press without waiting for an answer; an XSync here would add a round
      // trip of the sender to the measured time.
      XFlush(client);
      if (!spinUntil([&] { return handled; })) {
        std::fprintf(stderr, "quillet_hotkey_bench: a press did not reach the handler\n");
        return 1;
      }
      // Uses the time taken inside the handler, not the time at which spinUntil returned.
      press.push_back(microseconds(handlerStart - sent));
      key(client, XK_F5, false);
      // The modifiers go up before the floor's part, whose key is to arrive unmodified, and the
      // XSync below keeps their handling out of the floor's time.
      key(client, XK_Shift_L, false);
      key(client, XK_Super_L, false);
      XSync(client, False);

      // The Super and Shift presses above can reach the focused window too and set this flag, so
      // it is cleared just before the floor's own press.
      arrived = false;
      const auto floorSent = Clock::now();
      key(client, XK_F6, true);
      XFlush(client);
      if (!spinUntil([&] { return arrived; })) {
        std::fprintf(stderr, "quillet_hotkey_bench: the floor's key did not arrive\n");
        return 1;
      }
      floor.push_back(microseconds(delivered - floorSent));
      key(client, XK_F6, false);
      XSync(client, False);
      // Works off what is still queued, such as the key releases, so that the next press does not
      // pay for it. The result is ignored: after 2 seconds the loop simply goes on.
      spinUntil([] { return g_main_context_pending(nullptr) == FALSE; });
    }
    // Each repetition is reduced to its median first and the 5 medians to theirs, so one disturbed
    // repetition hardly moves the figure. With 200 presses that makes 1000 samples.
    pressMedians.push_back(median(press));
    floorMedians.push_back(median(floor));
  }
  connection->removeListener(listener);
  const double pressFigure = median(pressMedians);
  const double floorFigure = median(floorMedians);
  std::printf(
      "key press to the doHotKey handler: %.1f us (median of 5 x %d presses); floor, a key to a focused "
      "window of the same connection: %.1f us; ratio %.2f\n",
      pressFigure, presses, floorFigure, floorFigure > 0 ? pressFigure / floorFigure : 0.0);

  // The layout table over the server's layout, beside one round trip.
  std::vector<double> builds;
  std::vector<double> trips;
  for (int repetition = 0; repetition < 5; ++repetition) {
    // A new layout object for each repetition, made before the clock starts: its construction is
    // not counted, and nothing it might keep carries over to the next build.
    desktop::XkbKeyboardLayout layout(connection.get());
    const auto start = Clock::now();
    const KeyCodeTable table =
        buildNSStringToKeyCodeDic([&layout](int code) { return layout.characterOfVirtualKey(code); });
    builds.push_back(microseconds(Clock::now() - start));
    if (table.empty()) {
      std::fprintf(stderr, "quillet_hotkey_bench: the layout gave no character\n");
      return 1;
    }
    const auto tripStart = Clock::now();
    // XSync sends a request and waits for its reply, which is exactly one round trip.
    XSync(own, False);
    trips.push_back(microseconds(Clock::now() - tripStart));
  }
  const double buildFigure = median(builds);
  const double tripFigure = median(trips);
  std::printf(
      "building the layout table over XKB: %.1f us (median of 5); floor, one X round trip: %.1f us; "
      "ratio %.1f\n",
      buildFigure, tripFigure, tripFigure > 0 ? buildFigure / tripFigure : 0.0);
  XCloseDisplay(client);
  return 0;
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  // Without an argument 200 presses are made. atoi gives 0 for text that is no number, and max
  // lifts that and negative values to 1, so the medians have at least one sample.
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  return quillet::run(presses);
}
