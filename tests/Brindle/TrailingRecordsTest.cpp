// The trailing records in two layers: merged, they are the records makeArgv
// builds, and their shared parts stay the same values until what they are
// made from changes.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/ScriptRunner.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::rect;

const std::string kTestBundle = std::string(QUILLET_TEST_FIXTURES) + "/bundles/Test.app";

RunningApplication app(int32_t pid, const std::string& name, bool active) {
  return RunningApplication{name, "org.example." + name, pid, "/apps/" + name + ".app", active};
}

const void* identity(const ScriptValue& value) {
  if (const Record* record = value.recordIf()) {
    return record;
  }
  return value.listIf();
}

const ScriptValue& field(const Record& record, const char* key) {
  static const ScriptValue kAbsent(FourCharCode("?no?"));
  const ScriptValue* value = record.find(key);
  return value ? *value : kAbsent;
}

class TrailingRecordsTest : public ::testing::Test {
 protected:
  TrailingRecordsTest() : sim(kTestBundle), delegate(sim.view(), engine, events) {
    sim.screens.list = {Screen{rect(0, 0, 1440, 900), rect(0, 70, 1440, 808)}};
    sim.workspace.current = app(100, "Test", false);
    sim.workspace.applications = {app(101, "Files", false), app(102, "Editor", true)};
    delegate.scriptRunner().setMainScriptPath(kTestBundle + "/Contents/Resources/Scripts/main.scpt");
    delegate.infoRecords().didChangeScreenParameters();
    delegate.infoRecords().resetCurrentAppInfoDic();
  }

  // makeArgv's records against the merged layers, field by field and in order.
  void expectSameAsMakeArgv() {
    const List argv = delegate.infoRecords().makeArgv({});
    const std::vector<LayeredRecord> layers = delegate.infoRecords().makeTrailingRecords();
    ASSERT_EQ(argv.size(), 2U);
    ASSERT_EQ(layers.size(), 2U);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(ScriptValue(mergedRecord(layers[i])), argv[i]) << i << ": " << textForm(argv[i]);
    }
  }

  sim::SimPlatform sim;
  test::FakeScriptEngine engine;
  ae::EventManager events;
  BrindleAppDelegate delegate;
};

TEST_F(TrailingRecordsTest, MergedTheyAreTheRecordsOfMakeArgv) {
  sim.input.mouse = Point{100.9, 20};
  sim.input.modifiers = kModifierShift;
  expectSameAsMakeArgv();
  sim.workspace.applications = {app(101, "Files", false)};  // none active
  expectSameAsMakeArgv();
  delegate.infoRecords().addWindow("main", std::make_shared<sim::SimWindow>(rect(10, 20, 300, 200), true));
  expectSameAsMakeArgv();
}

TEST_F(TrailingRecordsTest, SharedPartsStayTheSameValuesUntilTheyChange) {
  const std::vector<LayeredRecord> first = delegate.infoRecords().makeTrailingRecords();
  sim.input.mouse = Point{5, 6};
  const std::vector<LayeredRecord> second = delegate.infoRecords().makeTrailingRecords();
  EXPECT_EQ(identity(second[0].shared), identity(first[0].shared));
  EXPECT_EQ(identity(second[1].shared), identity(first[1].shared));
  EXPECT_EQ(identity(field(second[0].own, "screenList")), identity(field(first[0].own, "screenList")));
  EXPECT_EQ(identity(field(second[0].own, "modifierKeyList")), identity(field(first[0].own, "modifierKeyList")));
  EXPECT_EQ(field(second[0].own, "cursorX"), ScriptValue::int32(5));

  // Another active application, held keys, new screens, a new window: each
  // part that depends on one of them is a new value, and only that part.
  sim.workspace.applications = {app(101, "Files", true), app(102, "Editor", false)};
  sim.input.modifiers = kModifierCommand;
  const std::vector<LayeredRecord> third = delegate.infoRecords().makeTrailingRecords();
  EXPECT_NE(identity(third[0].shared), identity(first[0].shared));
  EXPECT_EQ(field(*third[0].shared.recordIf(), "localizedName"), ScriptValue("Files"));
  EXPECT_NE(identity(field(third[0].own, "modifierKeyList")), identity(field(first[0].own, "modifierKeyList")));
  EXPECT_EQ(identity(third[1].shared), identity(first[1].shared));

  sim.screens.list.push_back(Screen{rect(1440, 0, 800, 600), rect(1440, 0, 800, 600)});
  delegate.infoRecords().didChangeScreenParameters();
  delegate.infoRecords().addWindow("main", std::make_shared<sim::SimWindow>(rect(10, 20, 300, 200), true));
  const std::vector<LayeredRecord> fourth = delegate.infoRecords().makeTrailingRecords();
  EXPECT_NE(identity(field(fourth[0].own, "screenList")), identity(field(third[0].own, "screenList")));
  EXPECT_EQ(field(fourth[0].own, "screenList").listIf()->size(), 2U);
  EXPECT_NE(identity(fourth[1].shared), identity(third[1].shared));

  // Back to the first application: its part is the one kept from before.
  sim.workspace.applications = {app(101, "Files", false), app(102, "Editor", true)};
  EXPECT_EQ(identity(delegate.infoRecords().makeTrailingRecords()[0].shared), identity(first[0].shared));
}

}  // namespace
}  // namespace quillet
