// The host's handler calls, kept for a test when it asks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/HostTrace.h"

namespace quillet::sim {

/// Keeps the handler calls when asked to.
class SimHostTrace final : public HostTrace {
 public:
  struct Call {
    std::string name;
    List given;
  };
  bool wantsHandlerCalls() const override { return recordCalls || static_cast<bool>(onCall); }
  void handlerCall(std::string_view name, const List& given) override;
  void handlerFailed(std::string_view name, std::string_view message) override;
  void webViewWindowChange(std::string_view name, std::string_view change) override {
    windowChanges.push_back(std::string(name) + " " + std::string(change));
  }

  bool recordCalls = false;
  std::vector<Call> calls;
  /// The recorded calls of the handler `name`, in order.
  std::vector<Call> callsNamed(std::string_view name) const;
  std::function<void(std::string_view name, const List& given)> onCall;
  /// Every handler failure, as "NAME: MESSAGE".
  std::vector<std::string> failures;
  /// Every web-view window change, as "NAME CHANGE".
  std::vector<std::string> windowChanges;
};

}  // namespace quillet::sim
