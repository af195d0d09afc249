// The event manager: dispatch by class and ID, and registrations changed
// by the handler that is running.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptEngine/EventManager.h"

namespace quillet::ae {
namespace {

// Checks that the event manager finds a handler by class and ID together, tells an unhandled event
// by its return code, and lets a running handler replace or remove itself. Handlers answer through
// the reply's direct parameter, which answerOf turns into a plain string for comparison. The last
// test leaves the manager out and looks at how one event object is emptied for another use.
constexpr AEEventClass kClass("test");
constexpr AEEventID kSelf("self");
constexpr AEEventID kOther("othr");

AppleEvent eventOf(AEEventID id) { return AppleEvent(kClass, id); }

std::string answerOf(const AppleEvent& reply) {
  const Descriptor* answer = reply.directParameter();
  return answer != nullptr && answer->textIf() != nullptr ? *answer->textIf() : "<none>";
}

TEST(EventManagerTest, DispatchesByClassAndIdAndTellsAnUnhandledEvent) {
  EventManager events;
  events.installEventHandler(
      kClass, kSelf, [](const AppleEvent&, AppleEvent& reply) { reply.setDirectParameter(Descriptor::text("self")); });
  events.installEventHandler(kClass, kOther, [](const AppleEvent&, AppleEvent& reply) {
    reply.setDirectParameter(Descriptor::text("other"));
  });
  AppleEvent reply;
  EXPECT_EQ(events.dispatch(eventOf(kOther), reply), 0);
  EXPECT_EQ(answerOf(reply), "other");
  AppleEvent none;
  // The class differs from the registered one in the case of its last letter alone, so codes must
  // be compared byte for byte.
  EXPECT_EQ(events.dispatch(AppleEvent(AEEventClass("tesT"), kSelf), none), errAEEventNotHandled);
  EXPECT_EQ(answerOf(none), "<none>");
  events.removeEventHandler(kClass, kOther);
  EXPECT_FALSE(events.hasEventHandler(kClass, kOther));
  EXPECT_EQ(events.dispatch(eventOf(kOther), none), errAEEventNotHandled);
  EXPECT_EQ(events.registeredPairs(), (std::vector<std::pair<AEEventClass, AEEventID>>{{kClass, kSelf}}));
}

// A handler that replaces or removes itself, directly or from a nested
// dispatch, goes on running with its own captures intact (the sanitizer
// build catches a handler destroyed under itself), and the change holds for
// the next dispatch.
TEST(EventManagerTest, HandlerChangedWhileItRunsFinishesAndTheChangeHolds) {
  struct Case {
    const char* name;
    bool nested;
    bool remove;
  };
  for (const Case& c : {Case{"replace", false, false}, Case{"remove", false, true}, Case{"nested replace", true, false},
                        Case{"nested remove", true, true}}) {
    SCOPED_TRACE(c.name);
    EventManager events;
    auto captured = std::make_shared<std::string>("first handler's own text, long enough to live on the heap");
    // Changes the kSelf registration, not its own; the nested cases reach it from inside the kSelf
    // handler.
    events.installEventHandler(kClass, kOther, [&events, c](const AppleEvent&, AppleEvent&) {
      if (c.remove) {
        events.removeEventHandler(kClass, kSelf);
      } else {
        events.installEventHandler(kClass, kSelf, [](const AppleEvent&, AppleEvent& reply) {
          reply.setDirectParameter(Descriptor::text("second"));
        });
      }
    });
    // The copy of the shared pointer ties the text's life to this handler object.
    events.installEventHandler(kClass, kSelf, [&events, c, captured](const AppleEvent&, AppleEvent& reply) {
      AppleEvent inner;
      if (c.nested) {
        events.dispatch(eventOf(kOther), inner);
      } else if (c.remove) {
        events.removeEventHandler(kClass, kSelf);
      } else {
        events.installEventHandler(kClass, kSelf, [](const AppleEvent&, AppleEvent& again) {
          again.setDirectParameter(Descriptor::text("second"));
        });
      }
      // Reads the capture after the registration has changed, which works only if the handler
      // object is still alive.
      reply.setDirectParameter(Descriptor::text(*captured));
    });
    std::weak_ptr<std::string> watch = captured;
    // From here the handler's capture is the sole owner, so the weak pointer expires when the
    // handler is destroyed.
    captured.reset();
    AppleEvent reply;
    EXPECT_EQ(events.dispatch(eventOf(kSelf), reply), 0);
    EXPECT_EQ(answerOf(reply), "first handler's own text, long enough to live on the heap");
    EXPECT_TRUE(watch.expired()) << "the replaced handler is let go once the dispatch is over";
    AppleEvent next;
    // After a removal nothing answers; after a replacement the second handler does.
    EXPECT_EQ(events.dispatch(eventOf(kSelf), next), c.remove ? errAEEventNotHandled : 0);
    EXPECT_EQ(answerOf(next), c.remove ? "<none>" : "second");
  }
}

TEST(EventManagerTest, ResetEventKeepsNothingButItsNewClassAndId) {
  AppleEvent event(kClass, kSelf);
  event.setDirectParameter(Descriptor::text("parameter"));
  event.setParam(keyErrorNumber, Descriptor::int32(3));
  event.reset(AEEventClass("next"), kOther);
  EXPECT_EQ(event.eventClass(), AEEventClass("next"));
  EXPECT_EQ(event.eventID(), kOther);
  EXPECT_EQ(event.directParameter(), nullptr);
  EXPECT_EQ(event.param(keyErrorNumber), nullptr);
  // Fills the event again to show that clearParams drops parameters but keeps the ID, where reset
  // changed both.
  event.setDirectParameter(Descriptor::int32(1));
  event.clearParams();
  EXPECT_EQ(event.directParameter(), nullptr);
  EXPECT_EQ(event.eventID(), kOther);
}

}  // namespace
}  // namespace quillet::ae
