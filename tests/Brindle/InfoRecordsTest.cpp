/*
 * Checks the records that describe a running application and the host itself, and the two Info
 * commands that send them to scripts. The fixture joins a simulated platform to a real delegate; a
 * test changes the platform's state, asks for a record and compares its fields and their order.
 * The application record is made anew at a call, while the host record is kept and refreshed: its
 * start values stay, some fields are filled at the first refresh and then kept, and the window and
 * status-item fields follow the current state. Screen changes reach the records only through
 * didChangeScreenParameters(), so tests call it after they edit the screen list.
 */
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/ScriptRunner.h"
#include "Brindle/StatusItemController.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::keysOf;
using test::rect;

const std::string kTestBundle = std::string(QUILLET_TEST_FIXTURES) + "/bundles/Test.app";

// A field that was left out gives a marker code that differs from the missing value, so a test
// that expects a missing value fails when the key is not there at all. The marker is static
// because the function returns a reference.
const ScriptValue& field(const Record& record, const std::string& key) {
  static const ScriptValue kAbsent(FourCharCode("?no?"));
  const ScriptValue* value = record.find(RecordKey(key));
  return value ? *value : kAbsent;
}

// The result points into the value passed in, so that value must outlive it; callers keep a reply
// in a variable first. On a value that is no record the test fails but goes on with an empty
// record.
const Record& recordOf(const ScriptValue& value) {
  static const Record kEmpty;
  const Record* record = value.recordIf();
  // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_NE(record, nullptr) << textForm(value);
  return record ? *record : kEmpty;
}

ScriptValue text(const std::string& value) { return ScriptValue(value); }
ScriptValue int32(int32_t value) { return ScriptValue::int32(value); }

// The keys are compared as an ordered list, so a change of order fails as much as a missing key
// does. The spelling is the one the records carry and must match letter for letter.
const std::vector<std::string> kAppInfoKeys = {"localizedName",
                                               "bundleIdentifier",
                                               "processIdentifier",
                                               "path",
                                               "url",
                                               "fileName",
                                               "fileNameWithoutExtention",
                                               "name",
                                               "cursorX",
                                               "cursorY",
                                               "mouseX",
                                               "mouseY",
                                               "screenList",
                                               "modifierKeyList"};
// These are the last six application keys, which do not depend on any application. A record made
// without one holds just these.
const std::vector<std::string> kPointerKeys = {"cursorX", "cursorY",    "mouseX",
                                               "mouseY",  "screenList", "modifierKeyList"};

// An argument of nullopt stands for a value the system does not give, which is not the same as an
// empty text.
RunningApplication app(int32_t pid, std::optional<std::string> name, std::optional<std::string> identifier,
                       std::optional<std::string> path, bool active = false) {
  RunningApplication application;
  application.processIdentifier = pid;
  application.localizedName = std::move(name);
  application.bundleIdentifier = std::move(identifier);
  application.bundlePath = std::move(path);
  application.active = active;
  return application;
}

/// A stand-in for the status-bar item: the records only ask whether there is one.
class InfoRecordsTest : public ::testing::Test {
 protected:
  // The delegate is built before the simulated state is filled in, so the body sets up what the
  // records read later. awakeFromNib() is not called here: tests that need the start values of the
  // host record call it or resetCurrentAppInfoDic() themselves.
  InfoRecordsTest() : sim(kTestBundle), delegate(sim.view(), engine, events) {
    // A primary screen 900 high, whose height turns bottom-left coordinates into top-left ones.
    // The usable part leaves 70 at the bottom and 900 - 70 - 808 = 22 at the top.
    sim.screens.list = {Screen{rect(0, 0, 1440, 900), rect(0, 70, 1440, 808)}};
    sim.workspace.current = app(100, "Test", "org.quillet.Test", kTestBundle);
    sim.system.processors = 8;
    // This amount is above the 32-bit range, so the tests also show that the field is a 64-bit
    // integer.
    sim.system.memory = int64_t{17179869184};
    delegate.scriptRunner().setMainScriptPath(kTestBundle + "/Contents/Resources/Scripts/main.scpt");
    // The screens were listed after the delegate was made, so the records must be told to read
    // them again.
    delegate.infoRecords().didChangeScreenParameters();
  }

  // The caller shares the window with the records, so a test can move or hide it after it has been
  // added.
  std::shared_ptr<sim::SimWindow> addWindow(const std::string& name, Rect frame, bool visible) {
    auto window = std::make_shared<sim::SimWindow>(frame, visible);
    delegate.infoRecords().addWindow(name, window);
    return window;
  }

  enum class Info { ActiveApp, HostApp };

  /// The reply of an Info command, converted back to a ScriptValue.
  ScriptValue infoReply(Info command) {
    // The handler is called directly, without the event manager, so the event needs only the right
    // class and ID and the input carries nothing else. The last test in the file takes the path
    // through the event manager.
    ae::AppleEvent reply;
    if (command == Info::ActiveApp) {
      const ae::AppleEvent event(ae::AEEventClass("Info"), ae::AEEventID("AApp"));
      CommandInput input{event, {}, {}};
      delegate.infoRecords().handleAppleEvent_activeAppInfoDic(input, reply);
    } else {
      const ae::AppleEvent event(ae::AEEventClass("Info"), ae::AEEventID("TApp"));
      CommandInput input{event, {}, {}};
      delegate.infoRecords().handleAppleEvent_currentAppInfoDic(input, reply);
    }
    const ae::Descriptor* direct = reply.directParameter();
    if (!direct) {
      // The failure is recorded and a null value returned, so the caller's own comparisons still
      // run instead of reading through a null pointer.
      ADD_FAILURE() << "no direct parameter in the reply";
      return ScriptValue::null();
    }
    auto value = scriptValueFromDescriptor(*direct);
    EXPECT_TRUE(value.has_value());
    return value ? *value : ScriptValue::null();
  }

  // The order of these members matters. The delegate is built from the three above it, so it must
  // come after them; members are destroyed in reverse, so it also goes first, while they still
  // exist.
  sim::SimPlatform sim;
  test::FakeScriptEngine engine;
  ae::EventManager events;
  BrindleAppDelegate delegate;
};

// --- AppInfoRecord

TEST_F(InfoRecordsTest, AppInfoRecordHoldsEveryFieldInOrder) {
  // Coordinates are cut toward zero, so 100.9 gives 100 and -0.5 gives 0.
  sim.input.mouse = Point{100.9, -0.5};
  sim.input.modifiers = kModifierControl | kModifierShift;
  sim.input.buttonsDown = {0};
  RunningApplication foo = app(4242, "Foo", "com.example.foo", "/Applications/Foo Bar.app");

  Record record = delegate.infoRecords().runAppDicWithNSRunningApplication(&foo);

  EXPECT_EQ(keysOf(record), kAppInfoKeys);
  EXPECT_EQ(field(record, "localizedName"), text("Foo"));
  EXPECT_EQ(field(record, "bundleIdentifier"), text("com.example.foo"));
  EXPECT_EQ(field(record, "processIdentifier"), int32(4242));
  EXPECT_EQ(field(record, "path"), text("/Applications/Foo Bar.app"));
  // The URL is made from the path: the space becomes %20, and a slash is added at the end because
  // a bundle is a folder.
  EXPECT_EQ(field(record, "url"), text("file:///Applications/Foo%20Bar.app/"));
  EXPECT_EQ(field(record, "fileName"), text("Foo Bar.app"));
  EXPECT_EQ(field(record, "fileNameWithoutExtention"), text("Foo Bar"));
  // "name" is the folder name, not the localized name.
  EXPECT_EQ(field(record, "name"), text("Foo Bar"));
  EXPECT_EQ(field(record, "cursorX"), int32(100));
  EXPECT_EQ(field(record, "cursorY"), int32(0));
  EXPECT_EQ(field(record, "mouseX"), int32(100));
  EXPECT_EQ(field(record, "mouseY"), int32(0));
  EXPECT_EQ(field(record, "screenList"), ScriptValue(delegate.infoRecords().allScreenDicArray()));
  // The keys come before the mouse buttons, and button 0 is the left one.
  EXPECT_EQ(field(record, "modifierKeyList"), ScriptValue(List{"control", "shift", "mouseButtonLeft"}));
}

struct ApplicationCase {
  const char* name;
  RunningApplication application;
  // localizedName, bundleIdentifier, path, url, fileName, fileNameWithoutExtention, name; none = missing value
  std::vector<std::optional<std::string>> expected;
};

// Without this, a failing test would show the bytes of the struct in place of the name of the
// case.
void PrintTo(const ApplicationCase& c, std::ostream* out) { *out << c.name; }

class AppInfoRecordVariantsTest : public InfoRecordsTest, public ::testing::WithParamInterface<ApplicationCase> {};

TEST_P(AppInfoRecordVariantsTest, AbsentValuesAreMissingValueAndNeverLeftOut) {
  const ApplicationCase& c = GetParam();
  Record record = delegate.infoRecords().runAppDicWithNSRunningApplication(&c.application);
  EXPECT_EQ(keysOf(record), kAppInfoKeys);
  const char* keys[] = {"localizedName", "bundleIdentifier",         "path", "url",
                        "fileName",      "fileNameWithoutExtention", "name"};
  // The index ties the two lists together: entry i of the expected values belongs to entry i of
  // the keys, so both must keep the same order and length.
  for (size_t i = 0; i < std::size(keys); ++i) {
    const ScriptValue expected = c.expected[i] ? text(*c.expected[i]) : ScriptValue::missing();
    EXPECT_EQ(field(record, keys[i]), expected) << keys[i] << " was " << textForm(field(record, keys[i]));
  }
  EXPECT_EQ(field(record, "processIdentifier"), int32(c.application.processIdentifier));
}

// Without a localized name the folder name without its extension is used, and only the last
// extension is cut: "My Tool.v2.app" gives "My Tool.v2". An empty bundle path counts as none. A
// slash at the end is dropped from the path and the file name, while the URL ends in exactly one
// slash, even for a path with no extension.
INSTANTIATE_TEST_SUITE_P(
    Applications, AppInfoRecordVariantsTest,
    ::testing::Values(
        ApplicationCase{"Complete",
                        app(1, "Safari", "com.apple.Safari", "/Applications/Safari.app"),
                        {"Safari", "com.apple.Safari", "/Applications/Safari.app", "file:///Applications/Safari.app/",
                         "Safari.app", "Safari", "Safari"}},
        ApplicationCase{"NoLocalizedName",
                        app(2, std::nullopt, "org.example.tool", "/opt/My Tool.v2.app"),
                        {"My Tool.v2", "org.example.tool", "/opt/My Tool.v2.app", "file:///opt/My%20Tool.v2.app/",
                         "My Tool.v2.app", "My Tool.v2", "My Tool.v2"}},
        ApplicationCase{
            "NoBundle",
            app(3, "daemon", "org.example.daemon", std::nullopt),
            {"daemon", "org.example.daemon", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        ApplicationCase{"EmptyBundlePath",
                        app(4, "daemon", std::nullopt, ""),
                        {"daemon", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        ApplicationCase{
            "NoNameNoBundle",
            app(5, std::nullopt, std::nullopt, std::nullopt),
            {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        ApplicationCase{
            "NoBundleIdentifier",
            app(6, "Plain", std::nullopt, "/Apps/Plain.app"),
            {"Plain", std::nullopt, "/Apps/Plain.app", "file:///Apps/Plain.app/", "Plain.app", "Plain", "Plain"}},
        ApplicationCase{"TrailingSlash",
                        app(7, "Slash", "org.example.slash", "/Apps/Slash.app/"),
                        {"Slash", "org.example.slash", "/Apps/Slash.app", "file:///Apps/Slash.app/", "Slash.app",
                         "Slash", "Slash"}},
        ApplicationCase{"NoExtension",
                        app(8, std::nullopt, "org.example.bare", "/usr/local/bin/tool"),
                        {"tool", "org.example.bare", "/usr/local/bin/tool", "file:///usr/local/bin/tool/", "tool",
                         "tool", "tool"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// No application is a valid input. The fields about an application are then left out, in contrast
// to an application that lacks a value, where the key stays and holds the missing value.
TEST_F(InfoRecordsTest, AppInfoRecordFromNoApplicationHoldsOnlyThePointerFields) {
  Record record = delegate.infoRecords().runAppDicWithNSRunningApplication(nullptr);
  EXPECT_EQ(keysOf(record), kPointerKeys);
}

struct MouseCase {
  Point mouse;
  int32_t x;
  int32_t y;
};

void PrintTo(const MouseCase& c, std::ostream* out) { *out << c.mouse.x << ", " << c.mouse.y; }

class MousePositionTest : public InfoRecordsTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MousePositionTest, CursorAndMouseFieldsAgreeAndAreCutTowardZero) {
  sim.input.mouse = GetParam().mouse;
  RunningApplication foo = app(1, "Foo", "com.example.foo", "/Applications/Foo.app");
  // The same position is read once with an application and once without, since the pointer fields
  // must not depend on there being one.
  for (const Record& record : {delegate.infoRecords().runAppDicWithNSRunningApplication(&foo),
                               delegate.infoRecords().runAppDicWithNSRunningApplication(nullptr)}) {
    EXPECT_EQ(field(record, "cursorX"), int32(GetParam().x));
    EXPECT_EQ(field(record, "cursorY"), int32(GetParam().y));
    EXPECT_EQ(field(record, "mouseX"), field(record, "cursorX"));
    EXPECT_EQ(field(record, "mouseY"), field(record, "cursorY"));
  }
}

// Negative values show that the cut is toward zero and not downward: -1080.2 gives -1080, not
// -1081. Values beyond 32 bits stop at the limits, since a plain conversion of 3e9 to int32_t
// would be undefined. The lowest value is written as -2147483647 - 1 because the literal
// 2147483648 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Positions, MousePositionTest,
                         ::testing::Values(MouseCase{{100.9, -0.5}, 100, 0}, MouseCase{{-0.5, 100.9}, 0, 100},
                                           MouseCase{{-100.9, -1080.2}, -100, -1080}, MouseCase{{0, 0}, 0, 0},
                                           MouseCase{{3e9, -3e9}, 2147483647, -2147483647 - 1}));

// --- Modifier list

struct ModifierCase {
  const char* name;
  // The modifiers that have a flag bit. The two keys in the next field, Eisu and Kana, have no
  // flag among these and are asked for as held keys.
  uint32_t flags;
  std::vector<StateKey> keys;
  // Button numbers start at 0, while the names count from 1, so number 3 is "mouseButton4".
  std::vector<int> buttons;
  std::vector<std::string> expected;
};

void PrintTo(const ModifierCase& c, std::ostream* out) { *out << c.name; }

class ModifierListTest : public InfoRecordsTest, public ::testing::WithParamInterface<ModifierCase> {};

// All three kinds of input are set in each case, the empty ones too, so the result depends on
// nothing but the case itself.
TEST_P(ModifierListTest, NamesTheHeldKeysAndButtonsInTheirFixedOrder) {
  const ModifierCase& c = GetParam();
  sim.input.modifiers = c.flags;
  sim.input.keysDown = {c.keys.begin(), c.keys.end()};
  sim.input.buttonsDown = {c.buttons.begin(), c.buttons.end()};
  List expected(c.expected.begin(), c.expected.end());
  EXPECT_EQ(ScriptValue(delegate.infoRecords().getModsArray()), ScriptValue(expected));
}

// The order of the names is fixed and does not follow the input: "Everything" lists its buttons
// from 7 down to 0 and Kana before Eisu, yet the result runs the other way. In the last case
// button 8 is passed over and button 3 is still named.
INSTANTIATE_TEST_SUITE_P(
    States, ModifierListTest,
    ::testing::Values(ModifierCase{"Nothing", 0, {}, {}, {}},
                      ModifierCase{"ControlShiftLeftButton",
                                   kModifierShift | kModifierControl,
                                   {},
                                   {0},
                                   {"control", "shift", "mouseButtonLeft"}},
                      ModifierCase{"Everything",
                                   kModifierControl | kModifierCommand | kModifierShift | kModifierOption |
                                       kModifierFunction | kModifierCapsLock,
                                   {StateKey::Kana, StateKey::Eisu},
                                   {7, 6, 5, 4, 3, 2, 1, 0},
                                   {"control", "command", "shift", "option", "fn", "caps", "eisuu", "kana",
                                    "mouseButtonLeft", "mouseButtonRight", "mouseButtonCenter", "mouseButton4",
                                    "mouseButton5", "mouseButton6", "mouseButton7", "mouseButton8"}},
                      ModifierCase{"OptionCommand", kModifierOption | kModifierCommand, {}, {}, {"command", "option"}},
                      ModifierCase{"FunctionCapsLock", kModifierCapsLock | kModifierFunction, {}, {}, {"fn", "caps"}},
                      ModifierCase{"KanaOnly", 0, {StateKey::Kana}, {}, {"kana"}},
                      ModifierCase{"RightAndMiddleButtons", 0, {}, {2, 1}, {"mouseButtonRight", "mouseButtonCenter"}},
                      // Buttons past the eighth have no name.
                      ModifierCase{"UnnamedButton", 0, {}, {8, 3}, {"mouseButton4"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Screens

TEST_F(InfoRecordsTest, ScreenParameterChangesReplaceTheScreenList) {
  // The one screen comes from the fixture. The size is checked with ASSERT, as is the later one,
  // because the test goes on to index the list.
  ASSERT_EQ(delegate.infoRecords().allScreenDicArray().size(), 1u);
  sim.screens.list.push_back(Screen{rect(0, 900, 1920, 1080), rect(0, 900, 1920, 1080)});
  delegate.infoRecords().didChangeScreenParameters();
  EXPECT_EQ(delegate.infoRecords().screens(), sim.screens.list);
  ASSERT_EQ(delegate.infoRecords().allScreenDicArray().size(), 2u);
  // The second screen sits above the primary one. Counted from the top left of the primary screen,
  // its y is 900 - 900 - 1080 = -1080.
  EXPECT_EQ(field(recordOf(delegate.infoRecords().allScreenDicArray()[1]), "y"), int32(-1080));

  // A record made after the change must carry the new list, not the one from before it.
  Record record = delegate.infoRecords().runAppDicWithNSRunningApplication(nullptr);
  EXPECT_EQ(field(record, "screenList"), ScriptValue(delegate.infoRecords().allScreenDicArray()));
}

// --- HostInfoRecord

const std::vector<std::string> kHostInfoKeys = {"localizedName",
                                                "bundleIdentifier",
                                                "processIdentifier",
                                                "path",
                                                "url",
                                                "fileName",
                                                "fileNameWithoutExtention",
                                                "name",
                                                "cursorX",
                                                "cursorY",
                                                "mouseX",
                                                "mouseY",
                                                "screenList",
                                                "modifierKeyList",
                                                "mainWindowName",
                                                "keyWindowName",
                                                "allWebViewWindowRecord",
                                                "allWebViewWindowNameList",
                                                "menuBarItemVisible",
                                                "scriptPath",
                                                "resourcesFolderPath",
                                                "scriptsFolderPath",
                                                "URLSchemeList",
                                                "processorCount",
                                                "physicalMemory"};

TEST_F(InfoRecordsTest, HostInfoRecordGainsTheHostFieldsInOrderAtTheFirstRefresh) {
  // The reset fills in the start values, which are the application and pointer fields, and the
  // refresh after it adds the host fields behind them. The key order checked below depends on both
  // steps.
  delegate.infoRecords().resetCurrentAppInfoDic();
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  const Record& host = delegate.infoRecords().currentAppInfoDic();

  EXPECT_EQ(keysOf(host), kHostInfoKeys);
  EXPECT_EQ(field(host, "scriptPath"), text(kTestBundle + "/Contents/Resources/Scripts/main.scpt"));
  // Folder paths end in a slash, so a script can append a file name directly; the path of the
  // script itself does not.
  EXPECT_EQ(field(host, "resourcesFolderPath"), text(kTestBundle + "/Contents/Resources/"));
  EXPECT_EQ(field(host, "scriptsFolderPath"), text(kTestBundle + "/Contents/Resources/Scripts/"));
  EXPECT_EQ(field(host, "URLSchemeList"), ScriptValue(List{"quillettest", "qtest", "qtest-extra"}));
  EXPECT_EQ(field(host, "processorCount"), int32(8));
  // The processor count is a 32-bit number, but the memory size must be a 64-bit one.
  EXPECT_EQ(field(host, "physicalMemory"), ScriptValue::int64(17179869184));
  EXPECT_EQ(field(host, "menuBarItemVisible"), int32(0));
}

TEST_F(InfoRecordsTest, HostInfoRecordKeepsItsStartValuesAndFirstRefreshFields) {
  sim.input.mouse = Point{10.5, 20.5};
  sim.input.modifiers = kModifierCommand;
  // The start values are read at this moment, so the pointer and the modifiers have to be set
  // before it.
  delegate.awakeFromNib();
  // This is a copy on purpose. A later refresh changes the host record, so a reference would show
  // the new values and the comparisons below would prove nothing.
  const Record atStart = delegate.infoRecords().currentAppInfoDic();
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  const Record afterFirst = delegate.infoRecords().currentAppInfoDic();

  // Everything the start values and the first refresh came from changes.
  sim.input.mouse = Point{500, 600};
  sim.input.modifiers = kModifierShift;
  sim.input.buttonsDown = {1};
  // The screen list of the application records follows this change, but the one in the host record
  // belongs to the start values and must stay at one screen.
  sim.screens.list.push_back(Screen{rect(1440, 0, 800, 600), rect(1440, 0, 800, 600)});
  delegate.infoRecords().didChangeScreenParameters();
  sim.system.processors = 2;
  sim.system.memory = int64_t{1024};
  sim.bundle.info = Record{};
  delegate.scriptRunner().setMainScriptPath("/elsewhere/main.scpt");
  addWindow("late", rect(0, 0, 10, 10), true);
  // The refresh runs twice, so the test also covers one that finds all the fields already in place
  // and must neither change nor repeat them.
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  const Record& host = delegate.infoRecords().currentAppInfoDic();

  EXPECT_EQ(keysOf(host), kHostInfoKeys);
  for (const std::string& key : kPointerKeys) {
    EXPECT_EQ(field(host, key), field(atStart, key)) << key;
  }
  // Both values are from before awakeFromNib(): 10.5 cut to 10, and command rather than the shift
  // set later.
  EXPECT_EQ(field(host, "cursorX"), int32(10));
  EXPECT_EQ(field(host, "modifierKeyList"), ScriptValue(List{"command"}));
  ASSERT_TRUE(field(host, "screenList").listIf());
  EXPECT_EQ(field(host, "screenList").listIf()->size(), 1u);
  // These six are filled at the first refresh and then kept, though the script path, the bundle
  // information and the system values have changed since.
  for (const char* key : {"scriptPath", "resourcesFolderPath", "scriptsFolderPath", "URLSchemeList", "processorCount",
                          "physicalMemory"}) {
    EXPECT_EQ(field(host, key), field(afterFirst, key)) << key;
  }
  // The window fields do follow.
  EXPECT_EQ(field(host, "allWebViewWindowNameList"), ScriptValue(List{"late"}));
}

TEST_F(InfoRecordsTest, WindowRecordsDescribeEveryNamedWindowAndTheMainAndKeyOnes) {
  // Bottom-left frames on a 900-high primary screen.
  auto palette = addWindow("palette", rect(20, 700, 300, 150), false);
  // The fractions matter: the sum for y is done with them and only the result is cut. Cutting the
  // parts first would give 900 - 100 - 600 = 200 instead of 199.
  auto editor = addWindow("editor", rect(100.7, 100.2, 800.9, 600.5), true);
  // The main and the key window are different windows here, so a mix-up of the two fields would
  // show.
  sim.windows.main = editor.get();
  sim.windows.key = palette.get();
  delegate.infoRecords().resetCurrentAppInfoDic();
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  const Record& host = delegate.infoRecords().currentAppInfoDic();

  EXPECT_EQ(field(host, "mainWindowName"), text("editor"));
  EXPECT_EQ(field(host, "keyWindowName"), text("palette"));
  // Windows are listed in the order they were added, not by name.
  EXPECT_EQ(field(host, "allWebViewWindowNameList"), ScriptValue(List{"palette", "editor"}));
  const Record& windows = recordOf(field(host, "allWebViewWindowRecord"));
  EXPECT_EQ(keysOf(windows), (std::vector<std::string>{"palette", "editor"}));
  const Record& paletteRecord = recordOf(field(windows, "palette"));
  EXPECT_EQ(keysOf(paletteRecord), (std::vector<std::string>{"x", "y", "width", "height", "visible", "name"}));
  // For the hidden palette, y is 900 - 700 - 150 = 50. Visibility is the number 0 or 1, not a
  // boolean.
  EXPECT_EQ(paletteRecord, (Record{{std::string("x"), int32(20)},
                                   {std::string("y"), int32(50)},
                                   {std::string("width"), int32(300)},
                                   {std::string("height"), int32(150)},
                                   {std::string("visible"), int32(0)},
                                   {std::string("name"), text("palette")}}));
  // y = 900 - 0 - 100.2 - 600.5 = 199.3
  EXPECT_EQ(recordOf(field(windows, "editor")), (Record{{std::string("x"), int32(100)},
                                                        {std::string("y"), int32(199)},
                                                        {std::string("width"), int32(800)},
                                                        {std::string("height"), int32(600)},
                                                        {std::string("visible"), int32(1)},
                                                        {std::string("name"), text("editor")}}));

  // The next refresh follows the windows: none left.
  delegate.infoRecords().removeAllWindows();
  // The platform holds plain pointers to these windows, and emptying the name table does not touch
  // them, so they are cleared separately.
  sim.windows.main = nullptr;
  sim.windows.key = nullptr;
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  // With no windows left the four window fields keep their places. The record and the list become
  // empty and the two names become the missing value, so scripts can read the fields without
  // asking first whether they exist.
  EXPECT_EQ(keysOf(delegate.infoRecords().currentAppInfoDic()), kHostInfoKeys);
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "allWebViewWindowRecord"), ScriptValue(Record{}));
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "allWebViewWindowNameList"), ScriptValue(List{}));
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "mainWindowName"), ScriptValue::missing());
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "keyWindowName"), ScriptValue::missing());
}

// The host record handed to handlers is one shared value per version: the
// same value while nothing it is made from changed, a new one at each change.
TEST_F(InfoRecordsTest, HostRecordKeepsItsVersionUntilWhatItIsMadeFromChanges) {
  InfoRecords& records = delegate.infoRecords();
  auto window = addWindow("w", rect(0, 0, 100, 100), true);
  records.resetCurrentAppInfoDic();
  records.setValueTocurrentAppInfoDic();

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  // The changes run in this order on the same state, and later ones build on earlier ones: the
  // window made main is the one moved and hidden before. The last one alters no input at all; the
  // reset alone must give a new version.
  const Change changes[] = {
      {"a window moves", [&] { window->frameRect = rect(10, 0, 100, 100); }},
      {"a window is hidden", [&] { window->visible = false; }},
      {"the main window", [&] { sim.windows.main = window.get(); }},
      {"the key window", [&] { sim.windows.key = window.get(); }},
      {"a window is added", [&] { addWindow("v", rect(0, 0, 5, 5), true); }},
      {"the status item appears", [&] { delegate.statusItems().statusItemWithLength(nullptr); }},
      {"the primary screen changes",
       [&] {
         sim.screens.list = {Screen{rect(0, 0, 800, 600), rect(0, 0, 800, 600)}};
         records.didChangeScreenParameters();
       }},
      {"the names are cleared", [&] { records.removeAllWindows(); }},
      {"the record is made anew", [&] { records.resetCurrentAppInfoDic(); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // The host record is the last item of an argument list. Two lists made with nothing changed
    // between them must share one record, which is why the addresses are compared and not the
    // contents.
    const List before = records.makeArgv({});
    const List same = records.makeArgv({});
    const uint64_t version = records.hostRecordVersion();
    EXPECT_EQ(before.back().recordIf(), same.back().recordIf());
    EXPECT_EQ(before.back().recordIf(), records.hostRecordValue().recordIf());

    change.apply();
    const List after = records.makeArgv({});
    EXPECT_GT(records.hostRecordVersion(), version);
    // The list from before is still held here, so its record has not been freed and the new one
    // cannot have the same address by chance.
    EXPECT_NE(after.back().recordIf(), before.back().recordIf());
    // The record handed out is a separate object from the one kept in the delegate, but its
    // contents must agree with it after the refresh.
    EXPECT_EQ(*after.back().recordIf(), records.currentAppInfoDic());
    // An argument list kept from before keeps the values of its version.
    EXPECT_EQ(*before.back().recordIf(), *same.back().recordIf());
  }
  // The status item appeared halfway through the changes and was never removed, so the field must
  // have survived the reset at the end.
  EXPECT_EQ(field(records.currentAppInfoDic(), "menuBarItemVisible"), int32(1));
}

TEST_F(InfoRecordsTest, MainAndKeyWindowsOutsideTheTableAreNotNamed) {
  addWindow("named", rect(0, 0, 100, 100), true);
  // This window exists but was never added under a name. The fields give names, so a main or key
  // window outside the table counts as none, even while a named window exists.
  sim::SimWindow stranger(rect(0, 0, 50, 50), true);
  sim.windows.main = &stranger;
  sim.windows.key = &stranger;
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "mainWindowName"), ScriptValue::missing());
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "keyWindowName"), ScriptValue::missing());
}

TEST_F(InfoRecordsTest, WithoutScreensWindowsUseAZeroPrimaryFrame) {
  // With no screen there is no primary height, and 0 takes its place: y is 0 - 10 - 40 = -50. A
  // window record is still made.
  sim.screens.list.clear();
  delegate.infoRecords().didChangeScreenParameters();
  addWindow("w", rect(5, 10, 100, 40), true);
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  const Record& window =
      recordOf(field(recordOf(field(delegate.infoRecords().currentAppInfoDic(), "allWebViewWindowRecord")), "w"));
  EXPECT_EQ(field(window, "y"), int32(-50));
  EXPECT_EQ(delegate.infoRecords().allScreenDicArray(), List{});
}

TEST_F(InfoRecordsTest, MenuBarItemVisibleFollowsTheStatusItem) {
  delegate.statusItems().statusItemWithLength(nullptr);
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "menuBarItemVisible"), int32(1));
  // The field must go back as well as forth, so it cannot be one of those that are filled once and
  // kept.
  delegate.statusItems().removeStatusItem();
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "menuBarItemVisible"), int32(0));
}

struct SchemeCase {
  const char* name;
  Record info;
  List expected;
};

void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.name; }

class URLSchemeListTest : public InfoRecordsTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(URLSchemeListTest, CollectsTheSchemesOfEveryURLType) {
  // This replaces the information read from the test bundle. It must come before the first
  // refresh, because the scheme list is taken then and later changes to the bundle information are
  // not followed.
  sim.bundle.info = GetParam().info;
  delegate.infoRecords().setValueTocurrentAppInfoDic();
  EXPECT_EQ(field(delegate.infoRecords().currentAppInfoDic(), "URLSchemeList"), ScriptValue(GetParam().expected));
}

// The two helpers build the nested form of the bundle information: a list of URL types, where a
// type is a record that holds a list of schemes. They take any value, so cases can put the wrong
// kind at either level.
Record urlTypes(ScriptValue types) { return Record{{std::string("CFBundleURLTypes"), std::move(types)}}; }
Record schemes(ScriptValue list) { return Record{{std::string("CFBundleURLSchemes"), std::move(list)}}; }

// Schemes are gathered into one list in the order they appear. An entry of the wrong kind is
// skipped without ending the search: an empty record between two good types costs nothing, and
// "ok" is found between a number and a nested list. Key names are compared with their case, so
// "cfbundleurlschemes" adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Shapes, URLSchemeListTest,
    ::testing::Values(SchemeCase{"NoInfo", Record{}, List{}},
                      SchemeCase{"NoURLTypes", Record{{std::string("CFBundleIdentifier"), "x"}}, List{}},
                      SchemeCase{"EmptyURLTypes", urlTypes(List{}), List{}},
                      SchemeCase{"URLTypesNotAList", urlTypes(schemes(List{"a"})), List{}},
                      SchemeCase{"InOrder", urlTypes(List{schemes(List{"a", "b"}), Record{}, schemes(List{"c"})}),
                                 List{"a", "b", "c"}},
                      SchemeCase{"OddEntriesAddNothing",
                                 urlTypes(List{"text", schemes("notalist"),
                                               schemes(List{ScriptValue::int32(1), "ok", List{"x"}}),
                                               Record{{std::string("cfbundleurlschemes"), List{"wrongcase"}}}}),
                                 List{"ok"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(InfoRecordsTest, URLSchemeListComesFromABinaryInfoFile) {
  // The bundle is read when the platform is made, so this test needs a platform and a delegate of
  // its own; the engine and the event manager are shared with the fixture.
  sim::SimPlatform binary(std::string(QUILLET_TEST_FIXTURES) + "/bundles/Binary.app");
  BrindleAppDelegate other(binary.view(), engine, events);
  other.infoRecords().setValueTocurrentAppInfoDic();
  EXPECT_EQ(field(other.infoRecords().currentAppInfoDic(), "URLSchemeList"), ScriptValue(List{"binaryscheme"}));
}

// --- Info commands

TEST_F(InfoRecordsTest, ActiveAppCommandRepliesMissingValueWhenNoneIsActive) {
  sim.workspace.applications = {app(1, "A", "a", "/A.app"), app(2, "B", "b", "/B.app")};
  EXPECT_FALSE(delegate.infoRecords().activeApplication().has_value());
  EXPECT_EQ(infoReply(Info::ActiveApp), ScriptValue::missing());
}

TEST_F(InfoRecordsTest, ActiveAppCommandRepliesTheFirstActiveApplication) {
  sim.input.mouse = Point{3.7, 4.2};
  // Two applications are active, and the first in the list wins, so the reply is about process 2
  // and not 3.
  sim.workspace.applications = {app(1, "A", "a", "/A.app"), app(2, "B", "b", "/Apps/B.app", true),
                                app(3, "C", "c", "/C.app", true)};
  ASSERT_TRUE(delegate.infoRecords().activeApplication().has_value());
  EXPECT_EQ(delegate.infoRecords().activeApplication()->processIdentifier, 2);

  // The reply is kept in a variable because the record read from it on the next line points into
  // it.
  ScriptValue reply = infoReply(Info::ActiveApp);
  const Record& record = recordOf(reply);
  EXPECT_EQ(keysOf(record), kAppInfoKeys);
  // The command must give the same record as a direct call. It has been turned into a descriptor
  // and back on the way, so this also shows that no field or type is lost.
  EXPECT_EQ(record, delegate.infoRecords().runAppDicWithNSRunningApplication(&sim.workspace.applications[1]));
  EXPECT_EQ(field(record, "processIdentifier"), int32(2));
  EXPECT_EQ(field(record, "path"), text("/Apps/B.app"));
  EXPECT_EQ(field(record, "cursorX"), int32(3));
}

TEST_F(InfoRecordsTest, HostAppCommandRefreshesAndRepliesTheHostInfoRecord) {
  delegate.awakeFromNib();
  // The window and the status item come after the start, and the test asks for no refresh itself.
  // They can appear in the reply only if the command refreshes the record first.
  addWindow("w", rect(0, 0, 100, 100), true);
  delegate.statusItems().statusItemWithLength(nullptr);

  ScriptValue reply = infoReply(Info::HostApp);
  const Record& record = recordOf(reply);
  EXPECT_EQ(keysOf(record), kHostInfoKeys);
  EXPECT_EQ(record, delegate.infoRecords().currentAppInfoDic());
  EXPECT_EQ(field(record, "allWebViewWindowNameList"), ScriptValue(List{"w"}));
  EXPECT_EQ(field(record, "menuBarItemVisible"), int32(1));
  EXPECT_EQ(field(record, "localizedName"), text("Test"));
  // The 64-bit number must come through the reply as a 64-bit number.
  EXPECT_EQ(field(record, "physicalMemory"), ScriptValue::int64(17179869184));
}

TEST_F(InfoRecordsTest, InfoCommandsAreServedThroughTheEventManager) {
  delegate.awakeFromNib();
  // An active application is needed here: without one the AApp reply would be the missing value,
  // and the check for a record would fail.
  sim.workspace.applications = {app(7, "Seven", "org.example.seven", "/Seven.app", true)};
  for (ae::AEEventID id : {ae::AEEventID("AApp"), ae::AEEventID("TApp")}) {
    ae::AppleEvent event(ae::AEEventClass("Info"), id);
    ae::AppleEvent reply;
    // A result of 0 means the event was handled without an error. This and the next two checks use
    // ASSERT because the lines after them read through the reply and the converted value.
    ASSERT_EQ(events.dispatch(event, reply), 0) << id.toString();
    ASSERT_NE(reply.directParameter(), nullptr) << id.toString();
    auto value = scriptValueFromDescriptor(*reply.directParameter());
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isRecord()) << id.toString();
  }
}

}  // namespace
}  // namespace quillet
