// The inbound-command table: each command's parameter shape is checked
// before its handler runs, and a parameter of another shape gets what the
// handlers always gave it: no reply, no error, no log line and no effect.
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/VariableStore.h"
#include "Library/TextForm.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"

namespace quillet {
namespace {

using ::testing::IsEmpty;

// One command and a direct parameter of a shape it does not take. The two codes are texts of four
// characters, turned into four-character codes when the command is sent.
struct BadParameterCase {
  const char* eventClass;
  const char* eventID;
  /// None: no direct parameter.
  std::optional<ScriptValue> parameter;
};

class InboundCommandsTest : public test::FakeHostTest, public ::testing::WithParamInterface<BadParameterCase> {
 protected:
  InboundCommandsTest() : FakeHostTest("Inbound") {}
};

TEST_P(InboundCommandsTest, AParameterOfAnotherShapeIsAnsweredWithNothing) {
  const BadParameterCase& c = GetParam();
  // The dictionary "d" holds both a text and a list, so a command that acted on its bad parameter
  // would have something to read, change or delete, and the checks below would notice.
  const Record initial = test::textRecord({{"d", test::textRecord({{"x", "text"}, {"l", List{"a"}}})}});
  delegate_->variableStore().setScriptVarDic(initial);
  // The log is emptied and the engine calls are counted just before the command, so that what the
  // set-up did is not taken for an effect of the command.
  sim_.log.lines.clear();
  const size_t callsBefore = engine_.calls.size();

  test::CommandAnswer answer = test::sendCommand(events_, FourCharCode::fromString(c.eventClass).value(),
                                                 FourCharCode::fromString(c.eventID).value(), c.parameter);

  const std::string what =
      std::string(c.eventClass) + "/" + c.eventID + " " + (c.parameter ? textForm(*c.parameter) : "(none)");
  // The message after << is built only when the check fails, which is when answer.value holds
  // something, so reading it there is sound.
  EXPECT_FALSE(answer.value.has_value()) << what << " replied " << textForm(*answer.value);
  EXPECT_FALSE(answer.errorNumber.has_value()) << what << " replied an error: " << answer.errorMessage;
  EXPECT_THAT(sim_.log.lines, IsEmpty()) << what;
  // The whole store is compared, not just the entry the command names, so a stray write to another
  // key fails too.
  EXPECT_EQ(delegate_->variableStore().scriptVarDic(), initial) << what;
  EXPECT_EQ(engine_.calls.size(), callsBefore) << what << " ran a handler";
}

const ScriptValue kOne = ScriptValue::int32(1);

// The commands that take lists of one length are tried on both sides of it: SetV with two and four
// items, GetL with one and three, DelA with none and two. A text such as "d" given to GetV counts
// as a list of one and is too short. Quit takes whatever value it gets, so only a command with no
// parameter is wrong for it. RunH appears under both spellings of its event class.
INSTANTIATE_TEST_SUITE_P(
    Shapes, InboundCommandsTest,
    ::testing::Values(
        // Lists of one length.
        BadParameterCase{"Dict", "SetV", test::texts({"d", "y"})},
        BadParameterCase{"Dict", "SetV", List{"d", "y", kOne, kOne}}, BadParameterCase{"Dict", "SetV", std::nullopt},
        BadParameterCase{"Dict", "GetL", test::texts({"d"})},
        BadParameterCase{"Dict", "GetL", test::texts({"d", "l", "x"})},
        BadParameterCase{"Dict", "DelV", test::texts({"d"})},
        BadParameterCase{"Dict", "DelV", test::texts({"d", "x", "l"})}, BadParameterCase{"Dict", "DelA", List{}},
        BadParameterCase{"Dict", "DelA", test::texts({"d", "d"})},
        // Lists of a least length; a single value is a list of one.
        BadParameterCase{"Dict", "GetV", ScriptValue("d")}, BadParameterCase{"Dict", "AKey", List{}},
        BadParameterCase{"Dict", "AVal", std::nullopt}, BadParameterCase{"Dict", "List", test::texts({"d", "l"})},
        BadParameterCase{"Dict", "Dict", test::texts({"d", "r"})},
        BadParameterCase{"Dict", "Num_", test::texts({"d", "n"})},
        BadParameterCase{"Dict", "Text", test::texts({"d", "t"})}, BadParameterCase{"Hndl", "List", List{List{"a"}}},
        BadParameterCase{"Hndl", "Dict", List{Record{}}},
        BadParameterCase{"Text", "Util", test::texts({"lowercasestring"})},
        BadParameterCase{"Text", "URL_", test::texts({"encodeuricomponent"})},
        BadParameterCase{"Text", "Path", ScriptValue("exists")},
        BadParameterCase{"Text", "Regx", test::texts({"ismatched", "a"})},
        // Records.
        BadParameterCase{"Vrax", "RunH", std::nullopt}, BadParameterCase{"Vrax", "RunH", ScriptValue("handler")},
        BadParameterCase{"VRAX", "RunH", List{"handler", "x"}}, BadParameterCase{"Cmd_", "Run_", std::nullopt},
        BadParameterCase{"Cmd_", "Run_", ScriptValue("/bin/true")},
        BadParameterCase{"Cmd_", "Run_", test::texts({"/bin/true"})},
        // Any value, but one.
        BadParameterCase{"Cmd_", "Quit", std::nullopt}));

}  // namespace
}  // namespace quillet
