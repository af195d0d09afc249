// A test fixture with a host on the sim backend whose script engine the test
// answers for: the setting of most tests of the host's own commands and
// result keys.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/TestSupport.h"

namespace quillet::test {

class FakeHostTest : public ::testing::Test {
 protected:
  /// A bundle named `bundleName` in a fresh folder, holding `mainScript` as
  /// its main.scpt when given, and a delegate over it, woken.
  explicit FakeHostTest(const std::string& bundleName, const std::optional<std::string>& mainScript = std::nullopt);

  /// A new delegate on the same backend, as at the next start of the host.
  void launch();

  TempDir dir_;
  std::string bundle_;
  sim::SimPlatform sim_;
  FakeScriptEngine engine_;
  ae::EventManager events_;
  std::unique_ptr<BrindleAppDelegate> delegate_;
};

}  // namespace quillet::test
