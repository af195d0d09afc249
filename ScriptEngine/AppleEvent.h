// An event sent between the script and the host: a class and an ID, each a
// four-character code, and parameters keyed by keyword. A reply is an event
// of the same form whose direct parameter carries the answer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScriptEngine/Descriptor.h"

namespace quillet::ae {

using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;

/// The event is handled by no registered handler.
inline constexpr int errAEEventNotHandled = -1708;

/// Reply parameters of a command that failed: the sender raises an error
/// with this number and message.
inline constexpr AEKeyword keyErrorNumber("errn");
inline constexpr AEKeyword keyErrorString("errs");
/// The number of an error a command reports about its arguments.
inline constexpr int errAEParamError = -50;

class AppleEvent {
 public:
  AppleEvent() = default;
  AppleEvent(AEEventClass eventClass, AEEventID eventID) : eventClass_(eventClass), eventID_(eventID) {}

  /// Makes this an event of another class and ID with no parameters. The
  /// room the parameters took stays, so an event refilled for every send
  /// allocates nothing for a parameter list no longer than before.
  void reset(AEEventClass eventClass, AEEventID eventID) {
    eventClass_ = eventClass;
    eventID_ = eventID;
    clearParams();
  }
  /// Drops every parameter (and what they hold); the class and ID stay.
  void clearParams() noexcept {
    if (hasDirect_) {
      direct_.reset();
      hasDirect_ = false;
    }
    params_.clear();
  }

  AEEventClass eventClass() const { return eventClass_; }
  AEEventID eventID() const { return eventID_; }

  // Inline: a send asks for the direct parameter and the error number of
  // every reply, and most events have nothing but a direct parameter.
  const Descriptor* param(AEKeyword keyword) const {
    if (keyword == keyDirectObject) {
      return directParameter();
    }
    return params_.empty() ? nullptr : otherParam(keyword);
  }
  // A copy or a move straight into place: a descriptor is moved once, not
  // twice, on its way in (the move of a descriptor is not free).
  void setParam(AEKeyword keyword, const Descriptor& value);
  void setParam(AEKeyword keyword, Descriptor&& value);
  void removeParam(AEKeyword keyword);

  /// The parameter under keyDirectObject ('----'), if any.
  const Descriptor* directParameter() const { return hasDirect_ ? &direct_ : nullptr; }
  void setDirectParameter(const Descriptor& value) {
    direct_ = value;
    hasDirect_ = true;
  }
  void setDirectParameter(Descriptor&& value) {
    direct_ = std::move(value);
    hasDirect_ = true;
  }

  /// Marks a reply as failed: the sender raises an error with `number` and
  /// `message` instead of receiving a value.
  void setError(int number, std::string message);

 private:
  const Descriptor* otherParam(AEKeyword keyword) const;

  AEEventClass eventClass_;
  AEEventID eventID_;
  /// The direct parameter has a place of its own, so the event of a send
  /// with one value keeps it without a list.
  Descriptor direct_;
  bool hasDirect_ = false;
  /// Every other parameter, in the order they were first set.
  std::vector<std::pair<AEKeyword, Descriptor>> params_;
};

}  // namespace quillet::ae
