// The AT-SPI module against a real GTK application of another process
// (programs/atspi_test_app.cpp), in a private X server and session bus where
// the accessibility bus starts on demand. One application serves every case
// of the suite; the frozen-application case runs last.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Modules.h"
#include "Platform/desktop/AtspiLoader.h"
#include "tests/Atspi/AtspiSession.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/PrivateSession.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Keeps a copy of each line, since a string_view may not outlive the call. The suite adds these
// lines to its skip reason, and the absent-module case checks that none came.
class LinesLog final : public SystemLog {
 public:
  void write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

std::string textOf(const AXResult& result) {
  const std::string* text = result ? result.value->get<std::string>() : nullptr;
  return text != nullptr ? *text : "<none>";
}

// Session, application and accessibility object are static and live for the whole suite, so what
// one case does to the application is there for the next: the entry keeps its text, the tick
// counter runs on and the second window stays open. A new case must not toggle the check box, move
// the slider or send SIGUSR2 before the cases that count on the initial state.
class AtspiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The session comes before the accessibility object, because starting it sets the display and
    // bus variables in this process.
    session_ = std::make_unique<test::AtspiSession>();
    unavailable_ = session_->start();
    if (!unavailable_.empty()) {
      return;
    }
    app_ = &session_->application();
    accessibility_ = std::make_unique<desktop::LazyAccessibility>(log_);
    // "ready" only says that the window is mapped; the application may appear on the accessibility
    // bus later, so its element is polled for.
    const bool found =
        session::pumpUntil([] { return accessibility_->applicationElement(app_->pid()) != nullptr; }, 20s);
    if (!found) {
      unavailable_ = "the test application never showed on the accessibility bus";
      // The collected log lines become part of the skip message, the one place where a reader sees
      // why the bus did not answer.
      for (const std::string& line : log_.lines) {
        unavailable_ += "; " + line;
      }
    }
  }
  static void TearDownTestSuite() {
    // A stopped process does not act on an ordinary termination signal until it is continued, so
    // the application is woken in case the frozen case left it stopped.
    if (app_ && app_->running()) {
      kill(app_->pid(), SIGCONT);
    }
    // The accessibility object goes first, while the bus and the application it talks to still
    // exist.
    accessibility_.reset();
    session_.reset();
  }
  void SetUp() override {
    // A machine without an X server or bus skips each case with the reason instead of failing it.
    if (!unavailable_.empty()) {
      GTEST_SKIP() << unavailable_;
    }
  }

  static Accessibility& ax() { return *accessibility_; }
  static pid_t pid() { return app_->pid(); }
  static UIElement application() { return ax().applicationElement(pid()); }

  /// The first element below `root` (depth first) whose role is `role` and
  /// whose title, when given, is `title`.
  static UIElement find(const UIElement& root, const std::string& role, const char* title = nullptr, int depth = 0) {
    // A null root is accepted, so the result of mainWindow() can be passed on unchecked. The depth
    // limit ends the walk should the tree be very deep or lead back into itself.
    if (!root || depth > 30) {
      return nullptr;
    }
    AXResult children = ax().attributeValue(root, "AXChildren");
    if (!children) {
      return nullptr;
    }
    for (const AXAttributeValue& child : *children.value->get<AXAttributeValue::List>()) {
      const UIElement& element = *child.get<UIElement>();
      // The title is asked for only when the role fits, which spares a query for the other
      // elements. Titles are compared whole: "OK" does not match "Cancel OK Now".
      if (textOf(ax().attributeValue(element, "AXRole")) == role &&
          (title == nullptr || textOf(ax().attributeValue(element, "AXTitle")) == title)) {
        return element;
      }
      // A child is tested before its own descendants, and its whole subtree is searched before the
      // next sibling. The root itself is never a result.
      if (UIElement below = find(element, role, title, depth + 1)) {
        return below;
      }
    }
    return nullptr;
  }
  static UIElement mainWindow() {
    AXResult windows = ax().attributeValue(application(), "AXWindows");
    if (!windows) {
      return nullptr;
    }
    // Chosen by title and not by position, since "Quillet AX Second" is listed too once the
    // observer case has opened it.
    for (const AXAttributeValue& window : *windows.value->get<AXAttributeValue::List>()) {
      if (textOf(ax().attributeValue(*window.get<UIElement>(), "AXTitle")) == "Quillet AX Test") {
        return *window.get<UIElement>();
      }
    }
    return nullptr;
  }
  /// Waits for the application to print `line`.
  static bool printed(const std::string& line) { return session_->printed(line); }

  static inline std::string unavailable_;
  static inline std::unique_ptr<test::AtspiSession> session_;
  static inline session::Child* app_ = nullptr;
  static inline LinesLog log_;
  static inline std::unique_ptr<desktop::LazyAccessibility> accessibility_;
};

// Covers the read side: the application element, a walk down to a button, its geometry, the way
// back up and the lists of names.
TEST_F(AtspiTest, TheOkButtonIsFoundByWalkingTheWindowsAndMatchingTitles) {
  UIElement app = application();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processIdentifier(), pid());
  EXPECT_EQ(textOf(ax().attributeValue(app, "AXRole")), "AXApplication");
  EXPECT_EQ(textOf(ax().attributeValue(app, "AXTitle")), "atspi_test_app");
  EXPECT_EQ(ax().attributeValue(app, "AXParent").error, AXError::noValue);

  UIElement window = mainWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(textOf(ax().attributeValue(window, "AXRole")), "AXWindow");
  UIElement ok = find(window, "AXButton", "OK");
  UIElement other = find(window, "AXButton", "Cancel OK Now");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(other);
  // The second walk yields another object for the same button, so pointers differ while
  // sameElement and hash agree. Code that stores elements must compare them with sameElement, not
  // with ==.
  EXPECT_FALSE(sameElement(ok, other));
  UIElement again = find(window, "AXButton", "OK");
  EXPECT_NE(ok, again);
  EXPECT_TRUE(sameElement(ok, again));
  EXPECT_EQ(ok->hash(), again->hash());
  EXPECT_EQ(ok->processIdentifier(), pid());

  AXResult frame = ax().attributeValue(window, "AXFrame");
  AXResult position = ax().attributeValue(ok, "AXPosition");
  AXResult size = ax().attributeValue(ok, "AXSize");
  // These are assertions because the lines below dereference what get returns, which needs both a
  // value and the right type.
  ASSERT_TRUE(frame && position && size);
  ASSERT_TRUE(frame.value->is<AXRect>() && position.value->is<AXPoint>() && size.value->is<AXSize>());
  EXPECT_EQ(position.value->structureType(), AXValueType::point);
  const AXRect& w = *frame.value->get<AXRect>();
  const AXPoint& p = *position.value->get<AXPoint>();
  const AXSize& s = *size.value->get<AXSize>();
  EXPECT_GT(s.width, 0);
  EXPECT_GT(s.height, 0);
  // The button has to lie inside the window's frame on all four sides, which holds only if both
  // are reported in the same coordinates.
  EXPECT_GE(p.x, w.origin.x);
  EXPECT_GE(p.y, w.origin.y);
  EXPECT_LE(p.x + s.width, w.origin.x + w.size.width);
  EXPECT_LE(p.y + s.height, w.origin.y + w.size.height);

  // Up from the button, the window and then the application.
  UIElement up = ok;
  // At most ten steps up. A failed read makes `up` null, which ends the loop and leaves the check
  // after it to fail.
  for (int i = 0; i < 10 && up && !sameElement(up, window); ++i) {
    AXResult parent = ax().attributeValue(up, "AXParent");
    up = parent ? *parent.value->get<UIElement>() : nullptr;
  }
  EXPECT_TRUE(sameElement(up, window));

  auto names = ax().attributeNames(ok);
  ASSERT_TRUE(names);
  for (const char* name : {"AXRole", "AXTitle", "AXPosition", "AXSize", "AXParent", "AXEnabled"}) {
    EXPECT_NE(std::find(names->begin(), names->end(), name), names->end()) << name;
  }
  auto actions = ax().actionNames(ok);
  ASSERT_TRUE(actions);
  EXPECT_NE(std::find(actions->begin(), actions->end(), "AXPress"), actions->end());
  // An unknown attribute and a known one without a value both answer noValue.
  EXPECT_EQ(ax().attributeValue(ok, "AXNoSuchAttribute").error, AXError::noValue);
  EXPECT_EQ(ax().attributeValue(window, "AXSubrole").error, AXError::noValue);
}

// Checks a written value from both sides: the line the application prints from its "changed"
// handler, and the value read back over the bus.
TEST_F(AtspiTest, TheEntrysValueIsSetAndTheApplicationSeesIt) {
  UIElement entry = find(mainWindow(), "AXTextField");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(ax().isAttributeSettable(entry, "AXValue"));
  EXPECT_FALSE(ax().isAttributeSettable(entry, "AXTitle"));
  EXPECT_EQ(ax().setAttributeValue(entry, "AXValue", "hello there"), AXError::success);
  EXPECT_TRUE(printed("entry hello there")) << app_->out();
  EXPECT_EQ(textOf(ax().attributeValue(entry, "AXValue")), "hello there");
  AXResult count = ax().attributeValue(entry, "AXNumberOfCharacters");
  ASSERT_TRUE(count);
  // "hello there" has 5 + 1 + 5 = 11 characters; the count arrives as a double.
  EXPECT_EQ(*count.value->get<double>(), 11);

  // A range is a start and a length: {6, 5} covers characters 6 to 10 of "hello there", which is
  // "there".
  EXPECT_EQ(ax().setAttributeValue(entry, "AXSelectedTextRange", AXRange{6, 5}), AXError::success);
  AXResult range = ax().attributeValue(entry, "AXSelectedTextRange");
  ASSERT_TRUE(range);
  EXPECT_EQ(*range.value->get<AXRange>(), (AXRange{6, 5}));
  EXPECT_EQ(textOf(ax().attributeValue(entry, "AXSelectedText")), "there");

  // Values of the wrong kind set nothing.
  EXPECT_EQ(ax().setAttributeValue(entry, "AXSelectedTextRange", "6 5"), AXError::illegalArgument);
  // The two errors differ: a settable attribute given a value of the wrong kind is an
  // illegalArgument, while an attribute that cannot be set is attributeUnsupported even though the
  // value is a plain string.
  EXPECT_EQ(ax().setAttributeValue(entry, "AXPosition", "not a point"), AXError::illegalArgument);
  EXPECT_EQ(ax().setAttributeValue(entry, "AXTitle", "x"), AXError::attributeUnsupported);
  EXPECT_EQ(textOf(ax().attributeValue(entry, "AXValue")), "hello there");
}

TEST_F(AtspiTest, PressingButtonsTogglesAndSlidersReachTheApplication) {
  UIElement window = mainWindow();
  UIElement ok = find(window, "AXButton", "OK");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ax().performAction(ok, "AXPress"), AXError::success);
  // The printed line shows that the press reached the application's click handler, beyond the call
  // having returned success.
  EXPECT_TRUE(printed("clicked OK")) << app_->out();
  EXPECT_EQ(ax().performAction(ok, "AXNoSuchAction"), AXError::actionUnsupported);

  UIElement check = find(window, "AXCheckBox", "Remember");
  ASSERT_TRUE(check);
  AXResult before = ax().attributeValue(check, "AXValue");
  ASSERT_TRUE(before);
  // Relies on no earlier case having pressed the check box.
  EXPECT_EQ(*before.value->get<double>(), 0);
  EXPECT_EQ(ax().performAction(check, "AXPress"), AXError::success);
  // The new state may be readable only some time after the press has returned, so it is polled.
  EXPECT_TRUE(session::pumpUntil(
      [&] {
        AXResult after = ax().attributeValue(check, "AXValue");
        return after && *after.value->get<double>() == 1;
      },
      3s));

  UIElement slider = find(window, "AXSlider");
  ASSERT_TRUE(slider);
  AXResult start = ax().attributeValue(slider, "AXValue");
  ASSERT_TRUE(start);
  EXPECT_EQ(*start.value->get<double>(), 0);
  EXPECT_EQ(ax().performAction(slider, "AXIncrement"), AXError::success);
  AXResult stepped = ax().attributeValue(slider, "AXValue");
  ASSERT_TRUE(stepped);
  // Asks only that the value rose from 0, leaving the size of a step open. The 40 set next lies
  // within the scale's 0 to 100.
  EXPECT_GT(*stepped.value->get<double>(), 0);
  EXPECT_EQ(ax().setAttributeValue(slider, "AXValue", 40.0), AXError::success);
  EXPECT_EQ(*ax().attributeValue(slider, "AXValue").value->get<double>(), 40);
}

// One call of the observer callback. Its arguments are references, so they are copied to be looked
// at after the callback has returned.
struct Received {
  UIElement element;
  std::string notification;
  std::string context;
};

// Follows one observer through registration, delivery and removal. The context string given at
// registration comes back with each notification and tells which registration it belongs to.
TEST_F(AtspiTest, ObserversGetValueChangesAndNewWindowsOnTheMainLoop) {
  // Declared before the observer, and so destroyed after it: the callback refers to this vector.
  std::vector<Received> received;
  auto created = ax().createObserver(
      pid(), [&](const UIElement& element, const std::string& notification, const std::string& context) {
        received.push_back({element, notification, context});
      });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AXObserver>>(created));
  auto& observer = *std::get<std::unique_ptr<AXObserver>>(created);
  UIElement app = application();
  UIElement window = mainWindow();
  UIElement ok = find(window, "AXButton", "OK");
  ASSERT_TRUE(ok);
  EXPECT_EQ(observer.addNotification(app, "AXValueChanged", "value"), AXError::success);
  // A registration is identified by element and notification. Another context does not make it a
  // new one, and the first context stays in force.
  EXPECT_EQ(observer.addNotification(app, "AXValueChanged", "again"), AXError::notificationAlreadyRegistered);
  EXPECT_EQ(observer.addNotification(app, "AXWindowCreated", "window"), AXError::success);
  // Registered to prove the filtering: a change of the entry must not be reported under "button".
  EXPECT_EQ(observer.addNotification(ok, "AXValueChanged", "button"), AXError::success);
  EXPECT_EQ(observer.addNotification(app, "AXNoSuchNotification", "x"), AXError::notificationUnsupported);
  EXPECT_EQ(observer.removeNotification(ok, "AXTitleChanged"), AXError::notificationNotRegistered);
  session::pumpFor(500ms);  // the application learns that someone listens
  received.clear();

  // The application changes its entry while this process walks its tree:
  // nothing is delivered inside the walk, all of it afterwards.
  kill(pid(), SIGUSR2);
  // Waiting for the line makes sure that the change has happened before the walks begin. This is
  // the first SIGUSR2 of the suite, hence tick 1.
  ASSERT_TRUE(printed("entry tick 1"));
  for (int i = 0; i < 3; ++i) {
    // No element has this role, so each walk visits the whole window and makes as many calls as it
    // can.
    find(window, "AXNoSuchRole");
  }
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(session::pumpUntil(
      [&] {
        // One change of text may be reported more than once, so any entry under "value" will do.
        // The text is read from the element now, as the notification does not carry it.
        for (const Received& r : received) {
          if (r.context == "value" && textOf(ax().attributeValue(r.element, "AXValue")) == "tick 1") {
            return true;
          }
        }
        return false;
      },
      5s));
  for (const Received& r : received) {
    EXPECT_EQ(r.notification, "AXValueChanged");
    EXPECT_EQ(r.context, "value") << "a registration on the button hears nothing of the entry";
    EXPECT_EQ(textOf(ax().attributeValue(r.element, "AXRole")), "AXTextField");
  }

  kill(pid(), SIGUSR1);
  ASSERT_TRUE(session::pumpUntil(
      [&] {
        for (const Received& r : received) {
          if (r.context == "window") {
            return true;
          }
        }
        return false;
      },
      5s));
  // Value changes from before may still be in the vector, so only entries with the "window"
  // context are checked.
  for (const Received& r : received) {
    if (r.context == "window") {
      EXPECT_EQ(r.notification, "AXWindowCreated");
      EXPECT_EQ(textOf(ax().attributeValue(r.element, "AXTitle")), "Quillet AX Second");
    }
  }

  // What was read of the application before follows its change.
  EXPECT_TRUE(session::pumpUntil(
      [&] {
        // The main window and the second one make two. The list was read before the second
        // existed, so an answer remembered from then would never reach 2.
        AXResult windows = ax().attributeValue(app, "AXWindows");
        return windows && windows.value->get<AXAttributeValue::List>()->size() == 2;
      },
      5s));

  // Removed, nothing more comes.
  EXPECT_EQ(observer.removeNotification(app, "AXValueChanged"), AXError::success);
  received.clear();
  // The printed line proves that the entry did change; the pump afterwards gives a late
  // notification time to arrive. The button's registration still stands, so this also shows that
  // it stays silent.
  kill(pid(), SIGUSR2);
  ASSERT_TRUE(printed("entry tick 2"));
  session::pumpFor(300ms);
  for (const Received& r : received) {
    EXPECT_NE(r.notification, "AXValueChanged");
  }
}

TEST_F(AtspiTest, TheHostsOwnProcessAndAbsentProcessesHaveNoElement) {
  EXPECT_EQ(ax().applicationElement(getpid()), nullptr);
  EXPECT_EQ(ax().applicationElement(0), nullptr);
  // Far above the largest process id Linux hands out, so no process can have it.
  EXPECT_EQ(ax().applicationElement(999'999'999), nullptr);
  auto observer = ax().createObserver(999'999'999, [](const UIElement&, const std::string&, const std::string&) {});
  EXPECT_TRUE(std::holds_alternative<AXError>(observer));
  // The host must not observe itself: creation is refused with an error although the process
  // exists.
  auto own = ax().createObserver(getpid(), [](const UIElement&, const std::string&, const std::string&) {});
  ASSERT_TRUE(std::holds_alternative<AXError>(own));
  EXPECT_EQ(std::get<AXError>(own), AXError::cannotComplete);
}

TEST_F(AtspiTest, AnApplicationThatRegistersLaterIsAnnounced) {
  int announced = 0;
  ax().setApplicationsChangedCallback([&] { ++announced; });
  // A second instance of the same program, with the same titles, so it is told apart by its
  // process id.
  session::Child later;
  std::string error;
  ASSERT_TRUE(later.start({QUILLET_ATSPI_TEST_APP}, {}, error, false)) << error;
  EXPECT_TRUE(session::pumpUntil([&] { return announced > 0; }, 10s));
  // Waited for separately from the announcement: the element need not be available at the moment
  // the callback runs.
  EXPECT_TRUE(session::pumpUntil([&] { return ax().applicationElement(later.pid()) != nullptr; }, 10s));
  // The callback refers to a local counter while the accessibility object lives on for later
  // cases, so it is detached here.
  ax().setApplicationsChangedCallback({});
}

// Last: it stops the application for a while.
TEST_F(AtspiTest, AFrozenApplicationMakesACommandReturnWithinItsBound) {
  // Both elements are looked up before the stop, because a stopped application can no longer
  // answer a walk.
  UIElement window = mainWindow();
  UIElement entry = find(window, "AXTextField");
  ASSERT_TRUE(entry);
  kill(pid(), SIGSTOP);
  const auto started = std::chrono::steady_clock::now();
  int failures = 0;
  {
    AXCommandScope command(ax());
    // Ten rounds of three counted calls make 30, plus ten uncounted walks.
    for (int i = 0; i < 10; ++i) {
      failures += ax().attributeValue(window, "AXPosition") ? 0 : 1;
      failures += ax().attributeValue(entry, "AXValue") ? 0 : 1;
      failures += ax().setAttributeValue(entry, "AXValue", "frozen") == AXError::success ? 0 : 1;
      find(window, "AXButton", "OK");
    }
  }
  // Taken after the scope has closed and before the application is woken, so it covers the whole
  // command against a frozen application.
  const auto took = std::chrono::steady_clock::now() - started;
  kill(pid(), SIGCONT);
  // 3500 ms over 30 counted calls is under 120 ms each, walks left out, so the bound holds only if
  // calls do not each wait out a long time-out.
  EXPECT_LT(took, 3500ms);
  // Two of the 30 calls may still succeed.
  EXPECT_GE(failures, 28);
  // Answering again, it is asked again.
  EXPECT_TRUE(session::pumpUntil(
      [&] {
        AXCommandScope command(ax());
        return ax().attributeValue(window, "AXPosition").value.has_value();
      },
      5s));
}

// Uses no fixture, so it also runs where no X server or bus can be started. The module name
// matches nothing that can be loaded, and the calls must still return ordinary errors or empty
// results.
TEST(AtspiAbsentTest, WithoutTheModuleNothingHasAValueAndObserversCannotComplete) {
  std::vector<std::string> lines;
  setModuleLog([&](std::string_view line) { lines.emplace_back(line); });
  LinesLog log;
  desktop::LazyAccessibility absent(log, "quillet_atspi_absent_for_test");
  // Process 1 exists on a running system, so the null comes from the absent module and not from an
  // absent process.
  EXPECT_EQ(absent.applicationElement(1), nullptr);
  auto observer = absent.createObserver(1, [](const UIElement&, const std::string&, const std::string&) {});
  ASSERT_TRUE(std::holds_alternative<AXError>(observer));
  EXPECT_EQ(std::get<AXError>(observer), AXError::cannotComplete);
  EXPECT_EQ(absent.attributeValue(nullptr, "AXRole").error, AXError::noValue);
  EXPECT_FALSE(absent.attributeNames(nullptr));
  EXPECT_FALSE(absent.actionNames(nullptr));
  absent.setApplicationsChangedCallback([] {});
  { AXCommandScope command(absent); }
  EXPECT_TRUE(absent.failed());
  // Detached before `lines` goes out of scope, since the callback refers to it.
  setModuleLog({});
  // The many calls above leave a single line: the failed load is reported once, to the module log
  // and not to the log handed to the constructor.
  EXPECT_EQ(lines.size(), 1U);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace quillet
