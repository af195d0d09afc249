/*
 * Turns commands and service requests from a CommandService into work for the event gate. The
 * registered callbacks only queue a job that owns the request and its responder, so the sender
 * gets its answer when the gate runs the job. A command becomes an event for the dispatcher, and
 * the reply event is read back as a value or an error. A service request is checked against the
 * declared names before it reaches the services as a pasteboard.
 */
#include "Brindle/RemoteCommands.h"

#include <algorithm>
#include <utility>

#include "Brindle/EventGate.h"
#include "Brindle/Services.h"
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

// `info` is read only during construction, so the default temporary may end right after it; the
// names are not updated if the record changes later.
RemoteCommands::RemoteCommands(CommandService& service, ae::EventManager& events, EventGate& gate, Services* services,
                               const Record& info, DesktopIntegration* desktop)
    : service_(service),
      events_(events),
      gate_(gate),
      services_(services),
      desktop_(desktop),
      serviceNames_(declaredServiceNames(info)) {
  service_.serve([this](RemoteCommand command, CommandService::Respond respond) {
    // An event like a click: it waits for the running handler and for those
    // queued before it, and never nests into one.
    gate_.submit([this, command = std::move(command), respond = std::move(respond)] { respond(run(command)); });
  });
  if (services_ != nullptr) {
    service_.serveServices([this](ServiceRequest request, CommandService::ServiceRespond respond) {
      gate_.submit(
          [this, request = std::move(request), respond = std::move(respond)] { respond(runService(request)); });
    });
  }
}

// The callbacks hold `this`, so they are withdrawn before the object goes; the second is cleared
// only if the constructor set it.
RemoteCommands::~RemoteCommands() {
  service_.serve(nullptr);
  if (services_ != nullptr) {
    service_.serveServices(nullptr);
  }
}

// An entry gives up to two names, title first: a title "Look Up" with the message "lookUp" adds
// both. Entries or fields of the wrong type are passed over without an error, and duplicates stay.
std::vector<std::string> RemoteCommands::declaredServiceNames(const Record& info) {
  std::vector<std::string> names;
  const ScriptValue* services = info.find("NSServices");
  const List* entries = services ? services->listIf() : nullptr;
  if (entries == nullptr) {
    return names;
  }
  for (const ScriptValue& entry : *entries) {
    const Record* fields = entry.recordIf();
    if (fields == nullptr) {
      continue;
    }
    if (const ScriptValue* item = fields->find("NSMenuItem"); item && item->recordIf()) {
      if (const ScriptValue* title = item->recordIf()->find("default"); title && title->textIf()) {
        names.push_back(*title->textIf());
      }
    }
    if (const ScriptValue* message = fields->find("NSMessage"); message && message->textIf()) {
      names.push_back(*message->textIf());
    }
  }
  return names;
}

// Needs the services given at construction, since they are used here without a null check; the
// callback that leads here is registered only when they exist.
ServiceAnswer RemoteCommands::runService(const ServiceRequest& request) const {
  ServiceAnswer answer;
  // A request with an empty name passes as long as one service is declared; a name that is given
  // must match a declared one exactly.
  if (serviceNames_.empty() || (!request.name.empty() && std::find(serviceNames_.begin(), serviceNames_.end(),
                                                                   request.name) == serviceNames_.end())) {
    answer.failed = true;
    answer.errorMessage = serviceNames_.empty() ? "this utility offers no services"
                                                : "this utility offers no service \"" + request.name + "\"";
    return answer;
  }
  ServicePasteboard pasteboard;
  pasteboard.fileNames = request.fileNames;
  pasteboard.text = request.text;
  pasteboard.url = request.url;
  pasteboard.otherTypes = request.otherTypes;
  answer.replacement = services_->doService(pasteboard);
  // The requester may be a tool that ends at once: the host, which lives
  // on, holds the text for pasting.
  if (answer.replacement && desktop_ != nullptr) {
    desktop_->holdClipboardText(*answer.replacement);
  }
  return answer;
}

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
  // This result tells only whether the event was taken; an error from the command itself is read
  // from the reply below.
  if (events_.dispatch(event, reply) == ae::errAEEventNotHandled) {
    return failure(ae::errAEEventNotHandled, "\u00ABevent " + command.eventClass + command.eventID +
                                                 "\u00BB : the host does not understand this command");
  }
  // The error number alone marks a failure. One that is not an integer becomes errAEParamError,
  // and a missing text gets the general message.
  if (const ae::Descriptor* number = reply.param(ae::keyErrorNumber)) {
    const ae::Descriptor* text = reply.param(ae::keyErrorString);
    return failure(number->integerIf().value_or(ae::errAEParamError),
                   text && text->textIf() ? *text->textIf() : std::string("the command failed"));
  }
  RemoteAnswer answer;
  // A command may succeed without a result; the answer then carries no reply value.
  if (const ae::Descriptor* direct = reply.directParameter()) {
    answer.reply = scriptValueFromDescriptor(*direct);
  }
  return answer;
}

}  // namespace quillet
