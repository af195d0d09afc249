/*
 * Turns a host value into an event's direct parameter, dispatches it and converts the reply back,
 * with a test failure when a conversion or the dispatch itself fails.
 */
#include "tests/support/CommandReplies.h"

#include <gtest/gtest.h>

#include "Library/TextForm.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet::test {

CommandAnswer sendCommand(ae::EventManager& events, FourCharCode eventClass, FourCharCode eventID,
                          const std::optional<ScriptValue>& parameter) {
  ae::AppleEvent event{eventClass, eventID};
  if (parameter) {
    auto descriptor = descriptorFromScriptValue(*parameter);
    EXPECT_TRUE(descriptor.has_value()) << textForm(*parameter);
    if (descriptor) {
      event.setDirectParameter(*descriptor);
    }
  }
  ae::AppleEvent reply;
  EXPECT_EQ(events.dispatch(event, reply), 0);
  CommandAnswer answer;
  // An error the command reports is no test failure: it goes into the answer for the test to
  // check, while dispatch still has to return 0. A missing or non-text message reads as an empty
  // string.
  if (const ae::Descriptor* number = reply.param(ae::keyErrorNumber)) {
    answer.errorNumber = number->integerIf();
    const ae::Descriptor* message = reply.param(ae::keyErrorString);
    answer.errorMessage = message && message->textIf() ? *message->textIf() : "";
  }
  if (const ae::Descriptor* value = reply.directParameter()) {
    answer.value = scriptValueFromDescriptor(*value);
    EXPECT_TRUE(answer.value.has_value()) << "the reply does not convert back";
  }
  return answer;
}

}  // namespace quillet::test
