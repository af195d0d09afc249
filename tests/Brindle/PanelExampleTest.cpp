// The web-view example, examples/Panel.app, run by the real Lua engine on
// the sim backend: its menu opens the panel, the page's runHandler call gets
// the script's reply, its "vrax:" links count and close.
#include <string>

#include <gtest/gtest.h>

#include "Library/TextForm.h"
#include "Platform/sim/SimWebViews.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

/// A field of a record reply in its text form; "<absent>" when it is not there.
std::string shownField(const ScriptValue& reply, const char* key) {
  const Record* record = reply.recordIf();
  const ScriptValue* value = record ? record->find(key) : nullptr;
  return value ? textForm(*value) : "<absent>";
}

class PanelExampleTest : public ::testing::Test {
 protected:
  PanelExampleTest() {
    host_.writeMainScript(
        test::readFile(std::string(QUILLET_SOURCE_DIR) + "/examples/Panel.app/Contents/Resources/Scripts/main.scpt"));
    host_.delegate.applicationDidFinishLaunching();
  }
  void choose(const std::string& title) {
    host_.delegate.doAppleScriptWithFunction("doSelectMenuItem", {ScriptValue(title), ScriptValue::int32(0)});
    // The page's load, asked about while the handler ran, is decided now.
    host_.sim.runLoop.runPending();
  }
  sim::SimWebViewWindow* panel() { return host_.sim.webViews.window("panel"); }

  test::LuaHost host_{"Panel"};
};

TEST_F(PanelExampleTest, TheMenuOpensAPanelWhosePageTalksToTheScript) {
  EXPECT_EQ(panel(), nullptr) << "no window before the menu asks for it";
  choose("Open panel");
  ASSERT_NE(panel(), nullptr);
  EXPECT_TRUE(panel()->visible);
  EXPECT_TRUE(panel()->key);
  EXPECT_EQ(panel()->title, "Panel");
  ASSERT_EQ(panel()->loads.size(), 1U);
  ASSERT_TRUE(panel()->loads[0].html.has_value());
  EXPECT_NE(panel()->loads[0].html->find("Quillet.runHandler(\"greet\""), std::string::npos);

  const auto greeting = [&] {
    const auto answer = panel()->callHandler("greet", ScriptValue(test::textRecord({{"who", ScriptValue("panel")}})));
    EXPECT_TRUE(answer.has_value() && answer->has_value());
    return answer && *answer ? **answer : ScriptValue::missing();
  };
  const ScriptValue first = greeting();
  ASSERT_NE(first.recordIf(), nullptr);
  EXPECT_EQ(shownField(first, "text"), "Hello, panel, from the script");
  EXPECT_EQ(shownField(first, "clicks"), "0");

  // The link counts a click, does not navigate, and runs the page's ask() again.
  EXPECT_EQ(panel()->navigate("vrax:count?by=1"), false);
  ASSERT_FALSE(panel()->evaluated.empty());
  EXPECT_EQ(panel()->evaluated.back(), "ask()");
  EXPECT_EQ(shownField(greeting(), "clicks"), "1");

  // The page closes its own window: hidden, kept for the next "Open panel".
  EXPECT_EQ(panel()->navigate("vrax:close"), false);
  EXPECT_FALSE(panel()->visible);
  choose("Open panel");
  EXPECT_TRUE(panel()->visible);
  EXPECT_EQ(host_.sim.webViews.createdCount, 1);
}

}  // namespace
}  // namespace quillet
