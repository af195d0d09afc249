// The headless backend in this process: how launching, termination requests
// and termination signals drive the delegate and the main loop.
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/headless/HeadlessBackend.h"
#include "tests/support/TestSupport.h"

namespace quillet::test {
namespace {

// Counts the two lifecycle callbacks and lets a test act from inside the launch callback through
// onLaunch, so that code runs while run() is still starting up.
class CountingDelegate final : public ApplicationDelegate {
 public:
  // The count goes up before the hook runs, so a hook that terminates the application at once
  // still leaves launches at 1. An empty onLaunch is skipped, because calling an empty
  // std::function throws.
  void applicationDidFinishLaunching() override {
    ++launches;
    if (onLaunch) {
      onLaunch();
    }
  }
  bool applicationShouldHandleReopen(bool) override { return true; }
  void applicationWillTerminate() override { ++terminations; }

  std::function<void()> onLaunch;
  int launches = 0;
  int terminations = 0;
};

class HeadlessBackendTest : public ::testing::Test {
 protected:
  HeadlessBackendTest() {
    bundle_ = makeBundle(temp_.path(), "Probe");
    writeFile(bundle_ + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>org.quillet.test.probe</string>"
              "<key>CFBundleName</key><string>Probe Tool</string></dict></plist>\n");
    setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
    // The console neither reads the test's own input nor writes to its output.
    backend_ = std::make_unique<headless::HeadlessBackend>(bundle_, -1, nullptr);
    // A loop that was never told to end would hang the test: end it, and
    // fail, well after anything here should have happened.
    backend_->view().runLoop.addTimer(20, false, [this] {
      // ADD_FAILURE records the failure without returning, so the terminate() after it still runs
      // and run() can come back.
      ADD_FAILURE() << "the main loop was still running after 20 s";
      backend_->application().terminate();
    });
  }

  // A session bus of the machine's would make parallel test processes
  // running this bundle hand over to each other.
  ScopedEnvironment noBus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  // Members are destroyed in reverse order: the backend goes before the folder with its bundle is
  // removed and before the bus variable is restored.
  TempDir temp_;
  std::string bundle_;
  std::unique_ptr<headless::HeadlessBackend> backend_;
  CountingDelegate delegate_;
};

TEST_F(HeadlessBackendTest, ASecondBackendOfTheBundleIsRefusedWhileTheFirstRuns) {
  EXPECT_FALSE(backend_->handedToRunningInstance());
  EXPECT_EQ(backend_->runningElsewhere(), std::nullopt);
  {
    // Both backends live in this process, so the refusal has to hold within one process too, and
    // the process it names is the test's own. Without a bus there is nobody to hand over to, hence
    // handedToRunningInstance() stays false.
    headless::HeadlessBackend second(bundle_, -1, nullptr);
    EXPECT_FALSE(second.handedToRunningInstance());
    EXPECT_EQ(second.runningElsewhere(), bundle_ + " is already running as process " + std::to_string(getpid()));
  }
  // The first backend must be gone before the third is made. The refused second one, destroyed at
  // the end of its block, must leave no claim behind either.
  backend_.reset();
  headless::HeadlessBackend third(bundle_, -1, nullptr);
  EXPECT_EQ(third.runningElsewhere(), std::nullopt);
}

// The request comes from the launch callback, before run() has entered its loop. Were it lost
// there, the loop would go on until the 20 s timer fails the test.
TEST_F(HeadlessBackendTest, QuitDuringLaunchEndsRunWithoutEnteringTheLoop) {
  delegate_.onLaunch = [this] { backend_->application().terminate(); };

  EXPECT_EQ(backend_->run(delegate_), 0);
  EXPECT_EQ(delegate_.terminations, 1);
}

TEST_F(HeadlessBackendTest, TerminateTellsTheDelegateOnceThenEndsTheLoop) {
  delegate_.onLaunch = [this] {
    backend_->view().runLoop.post([this] {
      // The second request arrives when the application is already terminating, and the delegate
      // must still count 1.
      backend_->application().terminate();
      backend_->application().terminate();
    });
  };

  EXPECT_EQ(backend_->run(delegate_), 0);
  EXPECT_EQ(delegate_.launches, 1);
  EXPECT_EQ(delegate_.terminations, 1);
  EXPECT_TRUE(backend_->application().isTerminating());
}

class TerminationSignalTest : public HeadlessBackendTest, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignalTest, SignalReachesTheDelegateThroughTheLoop) {
  bool signalled = false;
  delegate_.onLaunch = [this, &signalled] {
    backend_->view().runLoop.post([&signalled] {
      // Set before the signal goes out, so the test can tell this ending from a run() that
      // returned without reaching the posted task.
      signalled = true;
      kill(getpid(), GetParam());
    });
  };

  EXPECT_EQ(backend_->run(delegate_), 0);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(delegate_.terminations, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(signal.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(HeadlessBackendTest, TerminateWithoutADelegateOnlyEndsTheApplication) {
  backend_->application().terminate();
  EXPECT_TRUE(backend_->application().isTerminating());

  // The request is not repeated to a delegate set afterwards.
  EXPECT_EQ(backend_->run(delegate_), 0);
  // A run() after the early request still launches the delegate once and then returns 0.
  EXPECT_EQ(delegate_.launches, 1);
  EXPECT_EQ(delegate_.terminations, 0);
}

TEST_F(HeadlessBackendTest, TheHostIsTheCurrentApplicationOfItsBundle) {
  Platform platform = backend_->view();
  const RunningApplication self = platform.workspace.currentApplication();

  EXPECT_EQ(self.localizedName, "Probe Tool");
  EXPECT_EQ(self.bundleIdentifier, "org.quillet.test.probe");
  EXPECT_EQ(self.processIdentifier, getpid());
  EXPECT_EQ(self.bundlePath, bundle_);
  EXPECT_FALSE(self.active);
  EXPECT_EQ(backend_->defaultsDomain(), "org.quillet.test.probe");
  ASSERT_EQ(platform.screens.screens().size(), 1U);
  EXPECT_EQ(platform.screens.screens()[0].frame, (Rect{{0, 0}, {1920, 1080}}));
}

}  // namespace
}  // namespace quillet::test
