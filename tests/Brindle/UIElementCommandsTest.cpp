// The UI-element commands on the sim model, through the inbound-command
// table: the target and the saved elements, the replies, and the bounds a
// command keeps with an application that does not answer.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/AXObservers.h"
#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/UIElementCommands.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class UIElementCommandsTest : public test::FakeHostTest {
 protected:
  UIElementCommandsTest() : FakeHostTest("UIElements", "-- main\n") {
    app_ = sim_.accessibility.addApplication(101, "TextEdit");
    RunningApplication running;
    running.processIdentifier = 101;
    running.localizedName = "TextEdit";
    sim_.workspace.applications = {running};
    window_ = sim_.accessibility.addElement(app_, "AXWindow", "Untitled");
    for (const char* title : {"OK", "OK again", "OK at last"}) {
      buttons_.push_back(sim_.accessibility.addElement(window_, "AXButton", title));
    }
    field_ = sim_.accessibility.addElement(window_, "AXTextField");
    sim_.accessibility.setAttribute(field_, "AXValue", AXAttributeValue("hello"), true);
    sim_.accessibility.setAttribute(field_, "AXPosition", AXPoint{10, 20}, true);
  }

  test::CommandAnswer send(const char* eventClass, const char* eventID, std::optional<ScriptValue> parameter) {
    return test::sendCommand(events_, FourCharCode::fromString(eventClass).value(),
                             FourCharCode::fromString(eventID).value(), parameter);
  }
  std::optional<ScriptValue> setE(List path, ScriptValue spec = ScriptValue("TextEdit")) {
    return send("UIEl", "SetE", ScriptValue(List{std::move(spec), ScriptValue(std::move(path))})).value;
  }
  const UIElement& target() { return delegate_->uiElementCommands().targetUIElementRef(); }
  std::optional<ScriptValue> getV(const char* eventClass, List names) {
    return send(eventClass, "GetV", ScriptValue(std::move(names))).value;
  }

  UIElement app_, window_, field_;
  std::vector<UIElement> buttons_;
};

TEST_F(UIElementCommandsTest, SetEClearsTheTargetAndTargetsTheFirstElementFound) {
  EXPECT_EQ(setE(texts({"AXWindows", "", "AXRole", "AXButton"})), ScriptValue::int32(3));
  EXPECT_TRUE(sameElement(target(), buttons_[0]));
  EXPECT_EQ(setE(List{}), ScriptValue::int32(1)) << "an empty path reaches the application";
  EXPECT_TRUE(sameElement(target(), app_));
  EXPECT_EQ(setE(texts({"AXWindows", ""}), ScriptValue("Nothing")), ScriptValue::int32(0));
  EXPECT_FALSE(target());
  setE(texts({"AXWindows", ""}));
  EXPECT_EQ(
      send("UIEl", "SetE", ScriptValue(List{ScriptValue("TextEdit"), ScriptValue(List{}), ScriptValue("x")})).value,
      std::nullopt);
  EXPECT_FALSE(target()) << "three items clear the target and send no reply";
  setE(texts({"AXWindows", ""}));
  EXPECT_EQ(setE(texts({"UIEl", "", "AXRole", "AXButton"})), ScriptValue::int32(0)) << "the target was cleared first";
  EXPECT_EQ(setE(texts({"CreatedWindow", ""})), ScriptValue::int32(0));
  EXPECT_EQ(setE(texts({"AXWindows", ""}), ScriptValue::int32(101)), ScriptValue::int32(1));
}

TEST_F(UIElementCommandsTest, GetVRepliesOneValuePerName) {
  setE(texts({"AXWindows", "", "AXRole", "AXTextField"}));
  sim_.accessibility.setAttribute(field_, "AXEnabled", AXAttributeValue(true));
  sim_.accessibility.setAttribute(field_, "AXSize", AXSize{5, 6});
  const auto values =
      getV("UIEl", texts({"AXRole", "AXPosition", "AXNoSuch", "AXEnabled", "AXParent", "AXChildren", "lineage"}));
  ASSERT_TRUE(values && values->listIf());
  // Booleans reach the script as the integers 1 and 0.
  EXPECT_EQ(textForm(*values),
            textForm(ScriptValue(List{ScriptValue("AXTextField"), ScriptValue("x=10 y=20"), ScriptValue::missing(),
                                      ScriptValue::int32(1), ScriptValue("<AXWindow: \u201CUntitled\u201D>"),
                                      ScriptValue(List{}), ScriptValue::missing()})));
  EXPECT_TRUE(values->listIf()->at(2).isMissing());
  EXPECT_TRUE(values->listIf()->at(3).isNumber());
  sim_.accessibility.setAttribute(field_, "AXMixed",
                                  AXAttributeValue::List{AXAttributeValue("a"), AXAttributeValue(2.0),
                                                         AXAttributeValue(AXRange{1, 2}), AXAttributeValue(window_)});
  EXPECT_EQ(getV("UIEl", texts({"AXMixed"})),
            ScriptValue(List{ScriptValue(List{ScriptValue("a"), ScriptValue::real(2), ScriptValue("pos=1 len=2"),
                                              ScriptValue("<AXWindow: \u201CUntitled\u201D>")})}));
}

TEST_F(UIElementCommandsTest, SetVSetsCompletePairsOnly) {
  setE(texts({"AXWindows", "", "AXRole", "AXTextField"}));
  send("UIEl", "SetV", ScriptValue(texts({"AXValue", "changed", "AXPosition", "x=1 y=2", "AXValue"})));
  EXPECT_EQ(getV("UIEl", texts({"AXValue", "AXPosition"})),
            ScriptValue(List{ScriptValue("changed"), ScriptValue("x=1 y=2")}));
}

TEST_F(UIElementCommandsTest, SaveAndLoad) {
  send("UIEl", "Save", ScriptValue(texts({"note", "AXEl"})));
  send("UIEl", "Load", ScriptValue(texts({"note"})));
  EXPECT_FALSE(target()) << "nothing was saved before any notification";
  EXPECT_EQ(getV("UIEl", texts({"AXRole"})), std::nullopt) << "no target: no reply";
  setE(texts({"AXWindows", "", "AXRole", "AXTextField"}));
  send("UIEl", "Save", ScriptValue(texts({"field", "UIEl"})));
  setE(texts({"AXWindows", ""}));
  send("UIEl", "Load", ScriptValue(texts({"field"})));
  EXPECT_TRUE(sameElement(target(), field_));
  send("UIEl", "Load", ScriptValue(texts({"never"})));
  EXPECT_FALSE(target());
  sim_.accessibility.removeElement(field_);
  send("UIEl", "Load", ScriptValue(texts({"field"})));
  EXPECT_TRUE(target()) << "a vanished element stays saved";
  EXPECT_EQ(getV("UIEl", texts({"AXRole"})), ScriptValue(List{ScriptValue::missing()}));
}

TEST_F(UIElementCommandsTest, FindClimbsToAMatchingAncestor) {
  struct Case {
    std::string mode;
    List specification;
    int reply;
    UIElement target;
  };
  const std::vector<Case> cases = {
      {"PARENT", texts({"AXRole", "AXWindow", ""}), 1, window_},
      {"parentAndSelf", texts({"AXRole", "AXTextField", ""}), 1, field_},
      {"parent", texts({"AXRole", "AXTextField", ""}), 0, field_},
      {"parent", texts({"AXRole", "^AXApp", "regex"}), 1, app_},
      {"upwards", texts({"AXRole", "AXWindow", ""}), 0, field_},
      {"parent", texts({"", "", ""}), 1, field_},
  };
  for (const Case& c : cases) {
    setE(texts({"AXWindows", "", "AXRole", "AXTextField"}));
    EXPECT_EQ(send("UIEl", "Find", ScriptValue(List{ScriptValue(c.mode), ScriptValue(c.specification)})).value,
              ScriptValue::int32(c.reply))
        << c.mode;
    EXPECT_TRUE(sameElement(target(), c.target)) << c.mode;
  }
  EXPECT_EQ(send("UIEl", "Find", ScriptValue(texts({"parent"}))).value, std::nullopt);
}

TEST_F(UIElementCommandsTest, PActPerformsOrClicksAndRepliesZeroOrMinusOne) {
  sim_.accessibility.addAction(buttons_[0], "AXPress");
  sim_.accessibility.setAttribute(buttons_[0], "AXPosition", AXPoint{100, 200});
  sim_.accessibility.setAttribute(buttons_[0], "AXSize", AXSize{21, 21});
  EXPECT_EQ(send("UIEl", "PAct", ScriptValue(texts({"AXPress"}))).value, ScriptValue::int32(-1)) << "no target";
  setE(texts({"AXWindows", "", "AXRole", "AXButton"}));
  EXPECT_EQ(send("UIEl", "PAct", ScriptValue(texts({"AXPress"}))).value, ScriptValue::int32(0));
  EXPECT_THAT(sim_.accessibility.performedActions(buttons_[0]), ElementsAre("AXPress"));
  EXPECT_EQ(send("UIEl", "PAct", ScriptValue(texts({"AXCancel"}))).value, ScriptValue::int32(-1));
  EXPECT_THAT(sim_.syntheticInput.events, IsEmpty());
  EXPECT_EQ(send("UIEl", "PAct", ScriptValue(texts({"click"}))).value, ScriptValue::int32(0));
  EXPECT_THAT(sim_.syntheticInput.events,
              ElementsAre("press left 110,210 count 0 flags 0x0", "wait 0", "release left 110,210"));
  EXPECT_EQ(send("UIEl", "PAct", ScriptValue(List{})).value, std::nullopt);
}

TEST_F(UIElementCommandsTest, TheAXElPairWorksOnTheNotificationElementOnly) {
  EXPECT_EQ(getV("AXEl", texts({"AXRole"})), std::nullopt);
  delegate_->axObservers().setHadleAXNotificationElementRef(field_);
  EXPECT_EQ(getV("AXEl", texts({"AXValue"})), ScriptValue(List{ScriptValue("hello")}));
  send("AXEl", "SetV", ScriptValue(texts({"AXValue", "typed"})));
  EXPECT_EQ(getV("AXEl", texts({"AXValue"})), ScriptValue(List{ScriptValue("typed")}));
  EXPECT_FALSE(target());
  send("UIEl", "AXEl", std::nullopt);
  EXPECT_TRUE(sameElement(target(), field_));
}

TEST_F(UIElementCommandsTest, AnApplicationThatTimesOutIsAskedOncePerCommand) {
  setE(texts({"AXWindows", "", "AXRole", "AXTextField"}));
  sim_.accessibility.setTimesOut(101, true);
  const size_t before = sim_.accessibility.callsTo(101);
  EXPECT_EQ(getV("UIEl", texts({"AXRole", "AXValue", "AXPosition", "AXTitle", "AXSize"})),
            ScriptValue(List(5, ScriptValue::missing())));
  EXPECT_EQ(sim_.accessibility.callsTo(101) - before, 1U) << "after the first time-out it is not asked again";
  EXPECT_EQ(setE(texts({"AXWindows", "", "AXRole", "AXButton"})), ScriptValue::int32(0));
  EXPECT_EQ(sim_.accessibility.callsTo(101) - before, 2U) << "the next command asks once again";
  sim_.accessibility.setTimesOut(101, false);
  EXPECT_EQ(setE(texts({"AXWindows", "", "AXRole", "AXButton"})), ScriptValue::int32(3));
}

TEST_F(UIElementCommandsTest, BadInputGetsNothingOrNone) {
  EXPECT_EQ(setE(List{ScriptValue::int32(3), ScriptValue(List{})}, ScriptValue(test::textRecord({}))),
            ScriptValue::int32(0));
  EXPECT_EQ(setE(List{ScriptValue::int32(3), ScriptValue("AXWindows")}), ScriptValue::int32(0))
      << "an attribute that is not text names nothing";
  EXPECT_EQ(send("UIEl", "SetE", std::nullopt).value, std::nullopt);
  EXPECT_EQ(send("UIEl", "SetE", ScriptValue(List{ScriptValue("TextEdit"), ScriptValue("AXWindows")})).value,
            ScriptValue::int32(1))
      << "a path that is not a list is empty";
  sim_.accessibility.removeApplication(101);
  EXPECT_EQ(setE(texts({"AXWindows", ""})), ScriptValue::int32(0)) << "the application quit";
}

}  // namespace
}  // namespace quillet
