// quillet.send to a command with a quick form against the same command
// without one: for every kind and shape of parameter the script sees the
// same answer or the same error, and the host logs the same lines. A
// parameter the quick form takes must really go the quick way.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

// The commands, each registered twice: with its quick form ("...Q") and
// with its event handler alone ("...E").
struct Command {
  const char* name;
  ae::EventManager::Handler handler;
  ae::ScalarAnswer quick;
};

struct Counters {
  int quickAnswers = 0;
  std::vector<std::string> log;
};

Counters* gCounters = nullptr;

// The code of a four-byte text, the first byte the highest.
ae::AEEventID idOf(const std::string& text) {
  uint32_t value = 0;
  for (const char byte : text) {
    value = (value << 8) | static_cast<unsigned char>(byte);
  }
  return ae::AEEventID(value);
}

// Answers the parameter as it came.
void echoByEvent(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  if (const ae::Descriptor* parameter = event.directParameter()) {
    reply.setDirectParameter(*parameter);
  }
}
bool echoQuickly(void* /*context*/, const ae::ScalarParameter& parameter, ae::Scalar& answer) {
  if (parameter.isList) {
    return false;
  }
  answer = parameter.value;
  ++gCounters->quickAnswers;
  return true;
}

// Answers the first item of a list; anything else is an error, with a log line.
void firstByEvent(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  const ae::Descriptor* parameter = event.directParameter();
  const std::vector<ae::Descriptor>* items = parameter != nullptr ? parameter->listIf() : nullptr;
  if (items == nullptr || items->empty()) {
    gCounters->log.emplace_back("first: the parameter is not a list");
    reply.setError(ae::errAEParamError, "first wants a list");
    return;
  }
  reply.setDirectParameter(items->front());
}
bool firstQuickly(void* /*context*/, const ae::ScalarParameter& parameter, ae::Scalar& answer) {
  if (!parameter.isList) {
    return false;  // the error is the event handler's to report
  }
  answer = parameter.items[0];
  ++gCounters->quickAnswers;
  return true;
}

// Its quick form declines everything: the event handler answers, and logs.
void declinedByEvent(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  gCounters->log.emplace_back(std::string("declined: ") + (event.directParameter() ? "a parameter" : "none"));
  reply.setDirectParameter(ae::Descriptor::text("by event"));
}
bool declineQuickly(void* /*context*/, const ae::ScalarParameter& /*parameter*/, ae::Scalar& /*answer*/) {
  return false;
}

const Command kCommands[] = {
    {"echo", &echoByEvent, &echoQuickly},
    {"frst", &firstByEvent, &firstQuickly},
    {"decl", &declinedByEvent, &declineQuickly},
};

struct Case {
  const char* name;
  /// The arguments after the class and ID, as Lua source.
  const char* arguments;
  /// Whether the echo and first commands answer it quickly.
  bool echoQuick;
  bool firstQuick;
};

const Case kCases[] = {
    {"NoParameter", "", true, false},
    {"Nil", "nil", true, false},
    {"Integer", "42", true, false},
    {"NegativeInteger", "-7", true, false},
    {"IntegerBeyond32Bits", "1 << 31", true, false},
    {"LargestInteger", "math.maxinteger", true, false},
    {"Real", "2.5", true, false},
    {"IntegralReal", "3.0", true, false},
    {"HugeReal", "1e300", true, false},
    {"NotANumber", "0/0", true, false},
    {"ShortText", "'short text'", true, false},
    {"EmptyText", "''", true, false},
    {"LongText", "string.rep('long ', 40)", true, false},
    {"TextWithZeroByte", "'a\\0b'", true, false},
    {"TextNotUtf8", "'\\xff\\xfe'", true, false},
    {"True", "true", true, false},
    {"False", "false", true, false},
    {"MissingValue", "quillet.missing", true, false},
    {"Null", "quillet.null", true, false},
    {"Code", "quillet.code('abcd')", true, false},
    {"ExtraArguments", "1, 2", true, false},
    {"ListOfIntegers", "{1, 2, 3}", false, true},
    {"ListOfTexts", "{'bench', 'count'}", false, true},
    {"ListOfMixedScalars", "{quillet.missing, 'x', true, 2.5}", false, true},
    {"ListOfNull", "{quillet.null}", false, true},
    {"ListTooLongForTheQuickForm", "{1, 2, 3, 4, 5}", false, false},
    {"ListBuiltBackwards", "(function() local t = {} t[3] = 'c' t[2] = 'b' t[1] = 'a' return t end)()", false, true},
    {"ListWithAHole", "{1, nil, 3}", false, false},
    {"ListNotFromOne", "{[2] = 'b'}", false, false},
    {"EmptyTable", "{}", false, false},
    {"Record", "{a = 1}", false, false},
    {"MixedKeys", "{1, a = 2}", false, false},
    {"KeyedRecord", "quillet.keyed{abcd = 1}", false, false},
    {"MarkedRecord", "quillet.record{}", false, false},
    {"TableWithMetatable", "setmetatable({1}, {})", false, false},
    {"NestedList", "{{1}, 2}", false, false},
    {"ListHoldingAFunction", "{print}", false, false},
    {"Function", "print", false, false},
    {"Coroutine", "coroutine.create(print)", false, false},
};

// `run(c, i)`: the dump of what sending case i to command c gives, answer or error.
std::string script() {
  std::string source =
      "local function dump(v)\n"
      "  local t = type(v)\n"
      "  if t == 'table' then\n"
      "    local keys = {}\n"
      "    for k in pairs(v) do keys[#keys + 1] = k end\n"
      "    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)\n"
      "    local parts = {}\n"
      "    for _, k in ipairs(keys) do parts[#parts + 1] = dump(k) .. '=' .. dump(v[k]) end\n"
      "    return '{' .. table.concat(parts, ',') .. '}'\n"
      "  elseif t == 'number' then return math.type(v) .. ':' .. string.format('%.17g', v)\n"
      "  elseif t == 'string' then return string.format('%q', v)\n"
      "  elseif t == 'function' or t == 'thread' then return t\n"
      "  else return t .. ':' .. tostring(v) end\n"
      "end\n"
      "local cases = {\n";
  for (const Case& c : kCases) {
    source += std::string("  function(id) return quillet.send('test', id") + (c.arguments[0] != '\0' ? ", " : "") +
              c.arguments + ") end,\n";
  }
  source +=
      "}\n"
      "function run(id, i)\n"
      "  local answer = table.pack(pcall(cases[i], id))\n"
      "  local parts = {}\n"
      "  for k = 1, answer.n do parts[k] = dump(answer[k]) end\n"
      "  return table.concat(parts, ' ')\n"
      "end\n";
  return source;
}

class SendQuickFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCounters = &counters_;
    for (const Command& command : kCommands) {
      const std::string name(command.name);
      events_.installEventHandler(ae::AEEventClass("test"), idOf(name.substr(0, 3) + "Q"), command.handler,
                                  ae::ScalarForm{command.quick, nullptr});
      events_.installEventHandler(ae::AEEventClass("test"), idOf(name.substr(0, 3) + "E"), command.handler);
    }
    test::writeFile(dir_.path() + "/main.scpt", script());
    instance_ = engine_.load(dir_.path() + "/main.scpt");
    ASSERT_NE(instance_, nullptr);
  }
  void TearDown() override { gCounters = nullptr; }

  struct Sent {
    std::string dump;
    std::vector<std::string> log;
    int quickAnswers = 0;
  };

  Sent send(const std::string& id, size_t index) {
    counters_ = Counters{};
    const HandlerOutcome outcome = engine_.runHandler(
        *instance_,
        makeSubroutineEvent("run", ae::Descriptor::list({ae::Descriptor::text(id),
                                                         ae::Descriptor::int32(static_cast<int>(index + 1))})));
    Sent sent;
    if (outcome.error) {
      sent.dump = "handler failed: " + outcome.error->message.value_or("?");
    } else if (outcome.result && outcome.result->textIf()) {
      sent.dump = *outcome.result->textIf();
    }
    sent.log = counters_.log;
    sent.quickAnswers = counters_.quickAnswers;
    return sent;
  }

  test::TempDir dir_;
  ae::EventManager events_;
  LuaEngine engine_{events_, "Quillet Test"};
  std::unique_ptr<ScriptInstance> instance_;
  Counters counters_;
};

TEST_F(SendQuickFormTest, QuickFormAnswersAsTheEventHandlerDoes) {
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    for (const Command& command : kCommands) {
      const std::string stem = std::string(command.name).substr(0, 3);
      SCOPED_TRACE(std::string(c.name) + " to " + command.name);
      const Sent byEvent = send(stem + "E", i);
      const Sent quick = send(stem + "Q", i);
      EXPECT_EQ(quick.dump, byEvent.dump);
      EXPECT_EQ(quick.log, byEvent.log);
      EXPECT_EQ(byEvent.quickAnswers, 0);
      const bool expectQuick =
          std::string(command.name) == "echo" ? c.echoQuick : std::string(command.name) == "frst" && c.firstQuick;
      EXPECT_EQ(quick.quickAnswers, expectQuick ? 1 : 0);
    }
  }
}

// The quick form registered, replaced and removed while a script sends: each
// send follows the registrations of its moment.
TEST_F(SendQuickFormTest, SendFollowsTheRegistrationsOfItsMoment) {
  const size_t integer = 2;  // kCases[2] sends 42
  ASSERT_EQ(std::string(kCases[integer].name), "Integer");
  EXPECT_EQ(send("echQ", integer).quickAnswers, 1);
  events_.installEventHandler(ae::AEEventClass("test"), ae::AEEventID("echQ"), &echoByEvent);
  const Sent withoutQuickForm = send("echQ", integer);
  EXPECT_EQ(withoutQuickForm.quickAnswers, 0);
  EXPECT_EQ(withoutQuickForm.dump, "boolean:true integer:42");
  events_.installEventHandler(ae::AEEventClass("test"), ae::AEEventID("echQ"), &echoByEvent,
                              ae::ScalarForm{&echoQuickly, nullptr});
  EXPECT_EQ(send("echQ", integer).quickAnswers, 1);
  events_.removeEventHandler(ae::AEEventClass("test"), ae::AEEventID("echQ"));
  const Sent removed = send("echQ", integer);
  EXPECT_EQ(removed.quickAnswers, 0);
  EXPECT_NE(removed.dump.find("boolean:false"), std::string::npos) << removed.dump;
  EXPECT_NE(removed.dump.find("the host does not understand this command"), std::string::npos) << removed.dump;
}

}  // namespace
}  // namespace quillet
