/*
 * Keeps an event's parameters under their keywords, with the direct parameter in a slot of its own
 * and the others in a list searched from the front. Setting a keyword again replaces its value in
 * place, so it keeps its position and occurs once.
 */
#include "ScriptEngine/AppleEvent.h"

#include <algorithm>

namespace quillet::ae {

const Descriptor* AppleEvent::otherParam(AEKeyword keyword) const {
  for (const auto& [key, value] : params_) {
    if (key == keyword) {
      return &value;
    }
  }
  return nullptr;
}

void AppleEvent::setParam(AEKeyword keyword, const Descriptor& value) {
  if (keyword == keyDirectObject) {
    setDirectParameter(value);
    return;
  }
  for (auto& [key, existing] : params_) {
    if (key == keyword) {
      existing = value;
      return;
    }
  }
  params_.emplace_back(keyword, value);
}

void AppleEvent::setParam(AEKeyword keyword, Descriptor&& value) {
  if (keyword == keyDirectObject) {
    setDirectParameter(std::move(value));
    return;
  }
  for (auto& [key, existing] : params_) {
    if (key == keyword) {
      existing = std::move(value);
      return;
    }
  }
  params_.emplace_back(keyword, std::move(value));
}

// An answer set earlier is dropped, so a failed reply has no direct parameter; parameters under
// other keywords stay.
void AppleEvent::setError(int number, std::string message) {
  removeParam(keyDirectObject);
  setParam(keyErrorNumber, Descriptor::int32(number));
  setParam(keyErrorString, Descriptor::text(std::move(message)));
}

// Removing a keyword that is not set changes nothing.
void AppleEvent::removeParam(AEKeyword keyword) {
  if (keyword == keyDirectObject) {
    if (hasDirect_) {
      direct_.reset();
      hasDirect_ = false;
    }
    return;
  }
  std::erase_if(params_, [keyword](const auto& entry) { return entry.first == keyword; });
}

}  // namespace quillet::ae
