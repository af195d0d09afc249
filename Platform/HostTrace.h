// What the host tells a watching person or test about its own work.
#pragma once

#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

class HostTrace {
 public:
  virtual ~HostTrace() = default;
  /// Whether handlerCall is wanted; the host skips the work of reporting
  /// when nobody watches.
  virtual bool wantsHandlerCalls() const = 0;
  /// A script handler is about to run with `given`, the arguments its event
  /// gives (the standard trailing arguments left out).
  virtual void handlerCall(std::string_view name, const List& given) = 0;
  /// A script handler ended with an error that the host logged;
  /// `message` is the error's own text.
  virtual void handlerFailed(std::string_view /*name*/, std::string_view /*message*/) {}
  /// Where no web view can be shown, a named web-view window the script
  /// asked for changed: "created", "shown", "hidden", "loaded " and the
  /// URL (or "loaded HTML"), "deleted".
  virtual void webViewWindowChange(std::string_view /*name*/, std::string_view /*change*/) {}
};

}  // namespace quillet
