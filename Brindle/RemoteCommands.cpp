#include "Brindle/RemoteCommands.h"

#include <utility>

#include "Brindle/EventGate.h"
#include "ScriptEngine/AppleEvent.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"

namespace quillet {

namespace {

constexpr ae::AEEventClass kReplyClass("aevt");
constexpr ae::AEEventID kReplyID("ansr");
// The coercion error of a value the engine cannot take.
constexpr int kCannotConvert = -1700;

RemoteAnswer failure(int64_t number, std::string message) {
  RemoteAnswer answer;
  answer.failed = true;
  answer.errorNumber = number;
  answer.errorMessage = std::move(message);
  return answer;
}

}  // namespace

RemoteCommands::RemoteCommands(CommandService& service, ae::EventManager& events, EventGate& gate)
    : service_(service), events_(events), gate_(gate) {
  service_.serve([this](RemoteCommand command, CommandService::Respond respond) {
    // An event like a click: it waits for the running handler and for those
    // queued before it, and never nests into one.
    gate_.submit([this, command = std::move(command), respond = std::move(respond)] { respond(run(command)); });
  });
}

RemoteCommands::~RemoteCommands() { service_.serve(nullptr); }

RemoteAnswer RemoteCommands::run(const RemoteCommand& command) const {
  const auto eventClass = FourCharCode::fromString(command.eventClass);
  const auto eventID = FourCharCode::fromString(command.eventID);
  if (!eventClass || !eventID) {
    return failure(ae::errAEParamError, "the class and the ID of a command are four characters each");
  }
  ae::AppleEvent event(*eventClass, *eventID);
  if (command.parameter) {
    std::optional<ae::Descriptor> parameter = descriptorFromScriptValue(*command.parameter);
    if (!parameter) {
      return failure(kCannotConvert, "the parameter cannot be given to a command");
    }
    event.setDirectParameter(std::move(*parameter));
  }
  ae::AppleEvent reply(kReplyClass, kReplyID);
  if (events_.dispatch(event, reply) == ae::errAEEventNotHandled) {
    return failure(ae::errAEEventNotHandled, "\u00ABevent " + command.eventClass + command.eventID +
                                                 "\u00BB : the host does not understand this command");
  }
  if (const ae::Descriptor* number = reply.param(ae::keyErrorNumber)) {
    const ae::Descriptor* text = reply.param(ae::keyErrorString);
    return failure(number->integerIf().value_or(ae::errAEParamError),
                   text && text->textIf() ? *text->textIf() : std::string("the command failed"));
  }
  RemoteAnswer answer;
  if (const ae::Descriptor* direct = reply.directParameter()) {
    answer.reply = scriptValueFromDescriptor(*direct);
  }
  return answer;
}

}  // namespace quillet
