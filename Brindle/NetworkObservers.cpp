/*
 * Compares each watched key's current value with the one kept at the same index in seen_ and
 * passes differing values to the script. A configuration change only queues one such run at the
 * event gate, while updateSCNotification skips both the comparison and the gate. Both paths store
 * the value before calling the handler, so a queued run does not repeat what was already passed
 * on.
 */
#include "Brindle/NetworkObservers.h"

#include <utility>

#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Platform/NetworkConfiguration.h"
#include "Platform/SystemLog.h"

namespace quillet {

NetworkObservers::~NetworkObservers() {
  if (keys_) {
    configuration_.setChangeHandler({});
  }
}

void NetworkObservers::setupSCNotification(const List& keys) {
  if (keys_) {
    return;
  }
  keys_.emplace();
  for (const ScriptValue& key : keys) {
    if (const std::string* text = key.textIf()) {
      keys_->push_back(*text);
    } else {
      log_.write("scnotificationlist : a key that is not text is not watched");
    }
  }
  // Set before the first values are read, so a change between the two steps is not missed.
  configuration_.setChangeHandler([this] { configurationChanged(); });
  seen_.clear();
  for (size_t i = 0; i < keys_->size(); ++i) {
    seen_.push_back(currentValue(i));
  }
}

void NetworkObservers::updateSCNotification() {
  if (!keys_) {
    return;
  }
  // Indexes, not a range: a handler may not change the keys, but keep the
  // loop sound whatever it does.
  for (size_t i = 0; i < keys_->size(); ++i) {
    ScriptValue value = currentValue(i);
    seen_[i] = value;
    handlers_.doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + (*keys_)[i], List{std::move(value)});
  }
}

ScriptValue NetworkObservers::currentValue(size_t index) {
  std::optional<ScriptValue> value = configuration_.copyValue((*keys_)[index]);
  return value ? std::move(*value) : ScriptValue::missing();
}

void NetworkObservers::configurationChanged() {
  // Changes that come while a run waits are seen by that run.
  if (runQueued_) {
    return;
  }
  runQueued_ = true;
  handlers_.submitEvent([this] {
    // Cleared before the handlers run: a change arriving meanwhile, perhaps to a key already
    // compared, queues another run instead of being lost.
    runQueued_ = false;
    runChangedHandlers();
  });
}

void NetworkObservers::runChangedHandlers() {
  for (size_t i = 0; i < keys_->size(); ++i) {
    ScriptValue value = currentValue(i);
    // A value that went from A to B and back to A before this run is equal again and calls
    // nothing.
    if (value == seen_[i]) {
      continue;
    }
    seen_[i] = value;
    handlers_.doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + (*keys_)[i], List{std::move(value)});
  }
}

}  // namespace quillet
