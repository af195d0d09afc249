// The environment the programs the host starts get: the host's own, less
// what would hide them from the desktop's accessibility service.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Platform/posix/Subprocess.h"

namespace quillet {
namespace {

std::string environmentOfChild() {
  ProcessLaunch launch;
  launch.path = "/usr/bin/env";
  launch.nullInput = true;
  std::string reason;
  std::unique_ptr<Subprocess> process = Subprocess::start(launch, reason);
  EXPECT_TRUE(process) << reason;
  if (!process) {
    return {};
  }
  while (!process->finished()) {
    process->wait(-1);
  }
  EXPECT_EQ(process->exitStatus(), 0);
  return "\n" + process->output();
}

TEST(SubprocessEnvironmentTest, TheAccessibilityBridgeIsNotHiddenFromStartedPrograms) {
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("QUILLET_TEST_KEPT", "kept=value", 1);
  const std::string environment = environmentOfChild();
  unsetenv("NO_AT_BRIDGE");
  unsetenv("QUILLET_TEST_KEPT");
  EXPECT_EQ(environment.find("\nNO_AT_BRIDGE="), std::string::npos) << environment;
  EXPECT_NE(environment.find("\nQUILLET_TEST_KEPT=kept=value\n"), std::string::npos) << environment;
  EXPECT_NE(environment.find("\nPATH="), std::string::npos);
}

}  // namespace
}  // namespace quillet
