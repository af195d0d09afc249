// Commands from other programs: the same dispatcher as the script's sends,
// the same errors, and never while a handler runs.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/EventGate.h"
#include "Brindle/RemoteCommands.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"

namespace quillet {
namespace {

/// Keeps the host's handler so a test can send as another program would.
class FakeCommandService final : public CommandService {
 public:
  // Keeps the handler without calling it. Nothing is dispatched until a test calls send(), and an
  // empty handler counts as no longer serving.
  void serve(Handler handler) override { handler_ = std::move(handler); }

  /// Sends a command; the answer lands in `answers` whenever it comes.
  void send(const std::string& eventClass, const std::string& eventID, std::optional<ScriptValue> parameter) {
    // An empty handler ends send() here, before the call that would throw std::bad_function_call;
    // the calling test itself goes on.
    ASSERT_TRUE(handler_);
    handler_(RemoteCommand{eventClass, eventID, std::move(parameter)},
             [this](RemoteAnswer answer) { answers.push_back(std::move(answer)); });
  }
  bool serving() const { return static_cast<bool>(handler_); }

  // In order of arrival, not of sending. A size that has not grown after send() means that the
  // answer is still pending.
  std::vector<RemoteAnswer> answers;

 private:
  Handler handler_;
};

struct World {
  sim::SimRunLoop runLoop;
  ae::EventManager events;
  // Built on `runLoop`, so it must stay declared below it.
  EventGate gate{runLoop};
  FakeCommandService service;
  // Optional so that a test can destroy it while the service lives on. Declared below the service,
  // the event manager and the gate it is given, it is also destroyed before them.
  std::optional<RemoteCommands> commands;
  std::vector<std::string> ran;

  World() {
    // Echo: replies with its parameter, noting it ran.
    events.installEventHandler(ae::AEEventClass("Test"), ae::AEEventID("Echo"),
                               [this](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                 ran.emplace_back("Echo");
                                 // Without a parameter the reply stays untouched, which the first
                                 // test reads back as an answer with no reply value.
                                 if (const ae::Descriptor* direct = event.directParameter()) {
                                   reply.setDirectParameter(*direct);
                                 }
                               });
    // Fail: replies with an error number and message, as a failing command does.
    events.installEventHandler(
        ae::AEEventClass("Test"), ae::AEEventID("Fail"), [](const ae::AppleEvent&, ae::AppleEvent& reply) {
          // The failure travels as two parameters of the reply, not as an exception or a return
          // value.
          reply.setParam(ae::keyErrorNumber, *descriptorFromScriptValue(ScriptValue::int32(-42)));
          reply.setParam(ae::keyErrorString, *descriptorFromScriptValue(ScriptValue("no luck")));
        });
    commands.emplace(service, events, gate);
  }
};

TEST(RemoteCommandsTest, ACommandRunsThroughTheDispatcherAndItsReplyGoesBack) {
  World world;
  // Text, an integer and a record inside one list, so the comparison below covers nested values on
  // the way in and on the way back.
  const ScriptValue parameter(
      List{ScriptValue("a"), ScriptValue::int32(2), ScriptValue(Record{{"k", ScriptValue("v")}})});
  world.service.send("Test", "Echo", parameter);
  // The run loop has not been turned: with no handler running, the command is answered before
  // send() returns.
  ASSERT_EQ(world.service.answers.size(), 1U);
  EXPECT_FALSE(world.service.answers[0].failed);
  ASSERT_TRUE(world.service.answers[0].reply);
  EXPECT_EQ(*world.service.answers[0].reply, parameter);

  world.service.send("Test", "Echo", std::nullopt);
  ASSERT_EQ(world.service.answers.size(), 2U);
  EXPECT_FALSE(world.service.answers[1].reply) << "no parameter, no reply value";
}

TEST(RemoteCommandsTest, ErrorsAreTheOnesTheScriptWouldGet) {
  struct Case {
    const char* eventClass;
    const char* eventID;
    int64_t number;
    const char* message;
  };
  // Three sources of failure: an error the handler put in its reply, a command no handler is
  // installed for, and a class of three characters.
  const Case cases[] = {
      {"Test", "Fail", -42, "no luck"},
      {"Zzzz", "Yyyy", -1708, "\u00ABevent ZzzzYyyy\u00BB : the host does not understand this command"},
      {"Tes", "Echo", -50, "the class and the ID of a command are four characters each"},
  };
  for (const Case& c : cases) {
    // A new world for each case, so answers[0] belongs to this case.
    World world;
    world.service.send(c.eventClass, c.eventID, ScriptValue("x"));
    ASSERT_EQ(world.service.answers.size(), 1U) << c.eventClass << c.eventID;
    const RemoteAnswer& answer = world.service.answers[0];
    EXPECT_TRUE(answer.failed) << c.eventClass << c.eventID;
    EXPECT_EQ(answer.errorNumber, c.number) << c.eventClass << c.eventID;
    EXPECT_EQ(answer.errorMessage, c.message);
  }
}

TEST(RemoteCommandsTest, ACommandSentWhileAHandlerRunsWaitsForItAndKeepsItsOrder) {
  World world;
  {
    // Stands in for a running handler: the gate is held until this block ends.
    const EventGate::Scope handler(world.gate, EventGate::Hold::Handler);
    world.service.send("Test", "Echo", ScriptValue("first"));
    world.service.send("Test", "Echo", ScriptValue("second"));
    // Turning the loop while the gate is held shows that the commands wait for the handler, not
    // just for the next turn.
    world.runLoop.runPending();
    EXPECT_TRUE(world.ran.empty()) << "a command never nests into a running handler";
    EXPECT_TRUE(world.service.answers.empty());
  }
  world.runLoop.runPending();
  ASSERT_EQ(world.service.answers.size(), 2U);
  EXPECT_EQ(*world.service.answers[0].reply, ScriptValue("first"));
  EXPECT_EQ(*world.service.answers[1].reply, ScriptValue("second"));
}

TEST(RemoteCommandsTest, TheHostStopsServingWhenItGoes) {
  World world;
  EXPECT_TRUE(world.service.serving());
  // Destroying the object must leave the service with an empty handler, or a later command would
  // call into a destroyed object.
  world.commands.reset();
  EXPECT_FALSE(world.service.serving());
}

}  // namespace
}  // namespace quillet
