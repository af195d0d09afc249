// Hot keys on the sim backend: what the result keys register and remove,
// and what a press runs.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/HotKeys.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using test::textRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::texts;

ScriptValue n(int32_t value) { return ScriptValue::int32(value); }

class HotKeysTest : public test::FakeHostTest {
 protected:
  // The engine gets handler names in lower case.
  HotKeysTest() : FakeHostTest("HotKeys", "-- main\n") {
    // The fake engine notes the name of a called handler and answers with a null result and no
    // error. The tests can then tell from calls_ both that a press ran something and that
    // registering ran nothing.
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      calls_.push_back(call.handler);
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  // The record goes to the delegate as a descriptor, the form a script result arrives in, so the
  // tests cover the conversion as well as the reading of the keys.
  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }
  void registerEntries(List entries) { apply(textRecord({{"hotkeylist", ScriptValue(std::move(entries))}})); }

  /// The combinations registered, oldest first.
  std::vector<std::pair<std::string, KeyCombo>> registered() const {
    std::vector<std::pair<std::string, KeyCombo>> found;
    for (const auto& hotKey : sim_.hotKeys.hotKeys()) {
      found.emplace_back(hotKey->identifier(), hotKey->keyCombo());
    }
    return found;
  }

  using FakeScriptEngine = test::FakeScriptEngine;
  std::vector<std::string> calls_;
};

using Registered = std::vector<std::pair<std::string, KeyCombo>>;

TEST_F(HotKeysTest, AKeyNameWithCommandAndShiftRegistersItsCodeAndMask) {
  // The record keys are in mixed case here and in lower case in the other tests, and both forms
  // must be read. The mask is the sum of the modifier bits: command 0x0100 plus shift 0x0200 gives
  // 0x0300.
  registerEntries({textRecord({{"Name", "f5"}, {"KeyChar", "F5"}, {"ModifierKeyList", texts({"Command", "Shift"})}})});
  EXPECT_EQ(registered(), (Registered{{"f5", KeyCombo{96, 0x0300}}}));
}

// One hot-key entry without its name, and the combination it must give. An empty combo means the
// entry must register nothing.
struct EntryCase {
  const char* what;
  Record entry;
  std::optional<KeyCombo> combo;
};

class HotKeyEntryTest : public HotKeysTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(HotKeyEntryTest, RegistersWhatTheEntrySays) {
  Record entry = GetParam().entry;
  // The name is added to a copy, since the parameter is const. With one name for the whole table,
  // a case can fail only through its key or its modifiers.
  entry.set("name", ScriptValue(std::string("k")));
  registerEntries({entry});
  if (GetParam().combo) {
    EXPECT_EQ(registered(), (Registered{{"k", *GetParam().combo}})) << GetParam().what;
  } else {
    EXPECT_THAT(registered(), IsEmpty()) << GetParam().what;
  }
  // Registering must not run a handler; only a press does.
  EXPECT_THAT(calls_, IsEmpty());
}

const ScriptValue kCommand = ScriptValue(texts({"command"}));

// An entry needs both a usable key and at least one known modifier, and unknown words add no bits.
// The large key codes would turn into real keys if they were cut to size: 65536 + 12 becomes 12 in
// 16 bits, and 1 << 40 becomes 0 in 32 bits. The full mask is 0x1000 + 0x0800 + 0x0200 + 0x0100 =
// 0x1B00.
INSTANTIATE_TEST_SUITE_P(
    Entries, HotKeyEntryTest,
    ::testing::Values(
        EntryCase{"no modifier list", textRecord({{"keycode", n(12)}}), std::nullopt},
        EntryCase{"an empty modifier list", textRecord({{"keycode", n(12)}, {"modifierkeylist", List{}}}),
                  std::nullopt},
        EntryCase{"only other words",
                  textRecord({{"keycode", n(12)}, {"modifierkeylist", texts({"cmd", "alt", "fn"})}}), std::nullopt},
        EntryCase{"upper-case keychar", textRecord({{"keychar", "A"}, {"modifierkeylist", kCommand}}), std::nullopt},
        EntryCase{"lower-case keychar", textRecord({{"keychar", "a"}, {"modifierkeylist", kCommand}}),
                  KeyCombo{0, 0x0100}},
        EntryCase{"keychar wins over keycode",
                  textRecord({{"keycode", n(0)}, {"keychar", "space"}, {"modifierkeylist", kCommand}}),
                  KeyCombo{49, 0x0100}},
        EntryCase{"an unknown keychar leaves no key",
                  textRecord({{"keycode", n(12)}, {"keychar", "nokey"}, {"modifierkeylist", kCommand}}), std::nullopt},
        EntryCase{"keycode 0 is a key", textRecord({{"keycode", n(0)}, {"modifierkeylist", kCommand}}),
                  KeyCombo{0, 0x0100}},
        EntryCase{"a keycode as a text", textRecord({{"keycode", "12"}, {"modifierkeylist", kCommand}}),
                  KeyCombo{12, 0x0100}},
        EntryCase{
            "every modifier",
            textRecord({{"keycode", n(1)}, {"modifierkeylist", texts({"OPTION", "control", "shift", "command"})}}),
            KeyCombo{1, 0x1B00}},
        EntryCase{"a negative keycode", textRecord({{"keycode", n(-3)}, {"modifierkeylist", kCommand}}), std::nullopt},
        EntryCase{"a keycode past the last key", textRecord({{"keycode", n(129)}, {"modifierkeylist", kCommand}}),
                  std::nullopt},
        EntryCase{"a keycode beyond 16 bits", textRecord({{"keycode", n(65536 + 12)}, {"modifierkeylist", kCommand}}),
                  std::nullopt},
        EntryCase{"a keycode beyond 32 bits",
                  textRecord({{"keycode", ScriptValue::int64(int64_t{1} << 40)}, {"modifierkeylist", kCommand}}),
                  std::nullopt},
        EntryCase{"a keycode of the wrong kind", textRecord({{"keycode", List{}}, {"modifierkeylist", kCommand}}),
                  std::nullopt},
        EntryCase{"a keychar of 1,000 characters",
                  textRecord({{"keychar", std::string(1000, 'a')}, {"modifierkeylist", kCommand}}), std::nullopt},
        EntryCase{"a keychar that is no text", textRecord({{"keychar", n(3)}, {"modifierkeylist", kCommand}}),
                  std::nullopt},
        EntryCase{"modifiers that are no list", textRecord({{"keycode", n(3)}, {"modifierkeylist", "command"}}),
                  std::nullopt}));

// A bad entry is passed over by itself: the fourth one still registers after an entry with no
// name, a plain text and a name that is a number.
TEST_F(HotKeysTest, EntriesWithoutANameOrOfTheWrongKindAreSkipped) {
  registerEntries({textRecord({{"keycode", n(1)}, {"modifierkeylist", kCommand}}), ScriptValue(std::string("x")),
                   textRecord({{"name", n(5)}, {"keycode", n(2)}, {"modifierkeylist", kCommand}}),
                   textRecord({{"name", "ok"}, {"keycode", n(3)}, {"modifierkeylist", kCommand}})});
  // A hot-key list of the wrong kind must also leave the registrations made before it alone.
  apply(textRecord({{"hotkeylist", "not a list"}}));
  EXPECT_EQ(registered(), (Registered{{"ok", KeyCombo{3, 0x0100}}}));
}

TEST_F(HotKeysTest, EnableFalseRemovesTheNameAndRegistersNothing) {
  registerEntries({textRecord({{"name", "k"}, {"keycode", n(1)}, {"modifierkeylist", kCommand}})});
  // Both false and the number 0 count as off. An entry that is off takes its name away and its own
  // key code, 2 here, is ignored. Turning off "other", which was never registered, must do no
  // harm.
  registerEntries(
      {textRecord(
           {{"name", "k"}, {"enable", ScriptValue::boolean(false)}, {"keycode", n(2)}, {"modifierkeylist", kCommand}}),
       textRecord({{"name", "other"}, {"enable", n(0)}})});
  EXPECT_THAT(registered(), IsEmpty());
  registerEntries({textRecord({{"name", "k"}, {"enable", n(1)}, {"keycode", n(2)}, {"modifierkeylist", kCommand}})});
  EXPECT_EQ(registered(), (Registered{{"k", KeyCombo{2, 0x0100}}}));
}

// A name is no unique key: both combinations stay registered under "k", and a press of either runs
// the same handler, whose name is "dohotkey" followed by the entry's name.
TEST_F(HotKeysTest, ANameHoldsSeveralCombinationsAndARemovalTakesOne) {
  registerEntries({textRecord({{"name", "k"}, {"keycode", n(1)}, {"modifierkeylist", kCommand}}),
                   textRecord({{"name", "k"}, {"keycode", n(2)}, {"modifierkeylist", kCommand}})});
  EXPECT_EQ(registered().size(), 2u);
  sim_.hotKeys.keyPressed(KeyCombo{1, 0x0100});
  sim_.hotKeys.keyPressed(KeyCombo{2, 0x0100});
  EXPECT_THAT(calls_, ElementsAre("dohotkeyk", "dohotkeyk"));
  // One mention of a name takes one registration, the oldest, so key code 1 goes and 2 stays.
  // Names are compared with their case: if "K" matched "k", nothing would be left.
  apply(textRecord({{"removehotkeynamelist", ScriptValue(texts({"k", "K", "none"}))}}));
  EXPECT_EQ(registered(), (Registered{{"k", KeyCombo{2, 0x0100}}}));
}

TEST_F(HotKeysTest, RegisterThenRemoveInOneResultRemovesOneRegistration) {
  registerEntries({textRecord({{"name", "k"}, {"keycode", n(1)}, {"modifierkeylist", kCommand}})});
  // The result adds key code 2 under a name that already holds key code 1. Since a removal takes
  // the oldest registration of the name, the new combination is the one that stays.
  apply(
      textRecord({{"removehotkeynamelist", ScriptValue(texts({"k"}))},
                  {"hotkeylist",
                   ScriptValue(List{textRecord({{"name", "k"}, {"keycode", n(2)}, {"modifierkeylist", kCommand}})})}}));
  EXPECT_EQ(registered(), (Registered{{"k", KeyCombo{2, 0x0100}}}));
}

// A space cannot stand in a plain handler name, so "show menu" becomes "show_menu" in the call.
TEST_F(HotKeysTest, APressRunsTheHandlerWithTheNameMadeSafe) {
  registerEntries({textRecord({{"name", "show menu"}, {"keychar", "f5"}, {"modifierkeylist", kCommand}})});
  EXPECT_TRUE(sim_.hotKeys.keyPressed(KeyCombo{96, 0x0100}));
  // The same key with the shift bit 0x0200 in place of command is another combination. It matches
  // nothing, so the press is reported as not handled and adds no call.
  EXPECT_FALSE(sim_.hotKeys.keyPressed(KeyCombo{96, 0x0200}));
  EXPECT_THAT(calls_, ElementsAre("dohotkeyshow_menu"));
}

TEST_F(HotKeysTest, ACombinationTheSystemRefusesLeavesNothing) {
  // This makes the sim refuse the combination of "k", as if another program held it. The entry
  // "again" is refused for a second reason: "j" has taken the same combination just before it.
  sim_.hotKeys.heldElsewhere.push_back(KeyCombo{3, 0x0100});
  registerEntries({textRecord({{"name", "k"}, {"keycode", n(3)}, {"modifierkeylist", kCommand}}),
                   textRecord({{"name", "j"}, {"keycode", n(4)}, {"modifierkeylist", kCommand}}),
                   textRecord({{"name", "again"}, {"keycode", n(4)}, {"modifierkeylist", kCommand}})});
  EXPECT_EQ(registered(), (Registered{{"j", KeyCombo{4, 0x0100}}}));
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

// The key codes run from 0 to 139 and the modifier word changes after 140 entries, so the pattern
// repeats after 280. For the last entry, 9999 - 35 * 280 = 199. The names are all different, so it
// is the repeated combination that gets an entry refused, not its name.
TEST_F(HotKeysTest, TenThousandEntriesAtOnce) {
  List entries;
  for (int i = 0; i < 10000; ++i) {
    entries.emplace_back(
        textRecord({{"name", "k" + std::to_string(i)},
                    {"keycode", n(i % 140)},
                    {"modifierkeylist", texts({(i / 140) % 2 != 0 ? "command" : "option", "shift"})}}));
  }
  registerEntries(std::move(entries));
  // 129 codes, of which 9 name no key, with two masks each; a combination
  // seen before is refused (k9999 repeats k199).
  EXPECT_EQ(registered().size(), 2u * 120u);
  // k0 and k1 came first and hold their combinations. k9999 was refused, so removing it takes
  // nothing, and 240 - 2 = 238 are left.
  apply(textRecord({{"removehotkeynamelist", ScriptValue(texts({"k0", "k1", "k9999"}))}}));
  EXPECT_EQ(registered().size(), 2u * 120u - 2u);
}

TEST_F(HotKeysTest, TheDelegateGoingUnregistersItsHotKeys) {
  registerEntries({textRecord({{"name", "k"}, {"keycode", n(1)}, {"modifierkeylist", kCommand}})});
  // The registrations live in the platform, which outlasts the delegate here. The delegate must
  // take them back as it goes, or a later press would still find a registration.
  delegate_.reset();
  EXPECT_THAT(registered(), IsEmpty());
  EXPECT_FALSE(sim_.hotKeys.keyPressed(KeyCombo{1, 0x0100}));
}

TEST_F(HotKeysTest, TheKeyNamesUseTheLayout) {
  // The layout puts "a" on key code 12, while the entry table above expects 0 for it without this
  // setting. It is set before launch() so that the key names are made from it. "Esc" is not in the
  // layout and must still be found.
  sim_.keyboardLayout.characters = {{12, "a"}, {0, "q"}};
  launch();
  const KeyNames& keys = delegate_->hotKeys().keyNames();
  EXPECT_EQ(keys.NSStringToKeyCode("a"), 12);
  EXPECT_EQ(keys.NSStringToKeyCode("q"), 0);
  EXPECT_EQ(keys.NSStringToKeyCode("Esc"), 53);
}

}  // namespace
}  // namespace quillet
