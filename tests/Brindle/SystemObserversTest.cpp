// The host's observers of network configuration keys and of folder changes
// on the sim backend: which handlers run, with what, and when.
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/FolderObservers.h"
#include "Brindle/NetworkObservers.h"
#include "Brindle/ScriptRunner.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::FakeScriptEngine;
using test::textRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPrimary = "State:/Network/Global/IPv4";
constexpr const char* kInterfaces = "State:/Network/Interface";

struct Call {
  std::string handler;
  List given;
  bool operator==(const Call& other) const { return handler == other.handler && given == other.given; }
};

void PrintTo(const Call& call, std::ostream* out) {
  *out << call.handler << " with " << call.given.size() << " arguments";
}

/// The handler of a key as the stand-in engine sees it: in lower case.
std::string handlerOf(const std::string& key) {
  std::string name = ScriptRunner::rewriteHandlerName("do" + key);
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

Record primary(const std::string& interface) { return textRecord({{"PrimaryInterface", ScriptValue(interface)}}); }

class SystemObserversTest : public test::FakeHostTest {
 protected:
  SystemObserversTest() : FakeHostTest("Observers", "-- main\n") {
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      calls_.push_back({call.handler, test::givenArguments(call)});
      trace_.push_back(call.handler + " begins");
      if (call.handler == "dotrigger" && trigger_) {
        trigger_();
      }
      trace_.push_back(call.handler + " ends");
      std::optional<Record> result = std::move(nextResult_);
      nextResult_.reset();
      return HandlerOutcome{result ? descriptorFromScriptValue(*result) : ae::Descriptor::null(), std::nullopt};
    };
  }

  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }

  std::vector<Call> calls_;
  std::vector<std::string> trace_;
  std::function<void()> trigger_;
  std::optional<Record> nextResult_;
};

TEST_F(SystemObserversTest, ChangedKeysRunTheirHandlersInListOrderWithTheirValues) {
  auto& network = sim_.networkConfiguration;
  network.values.emplace(kPrimary, primary("eth0"));
  apply(textRecord({{"scnotificationlist", List{kInterfaces, kPrimary, "Setup:/Nothing"}}}));
  EXPECT_TRUE(network.isWatched());
  EXPECT_THAT(calls_, IsEmpty());

  // A change that leaves every watched value as it was runs nothing.
  network.change("State:/Network/Unwatched", ScriptValue("x"));
  EXPECT_THAT(calls_, IsEmpty());

  // Two keys change at once: each handler runs once, in the list's order,
  // whatever the order of the changes.
  network.values.insert_or_assign(kPrimary, primary("wlan0"));
  network.change(kInterfaces, textRecord({{"Interfaces", List{"lo", "wlan0"}}}));
  EXPECT_THAT(calls_, ElementsAre(Call{handlerOf(kInterfaces), {textRecord({{"Interfaces", List{"lo", "wlan0"}}})}},
                                  Call{handlerOf(kPrimary), {primary("wlan0")}}));

  // A key that loses its value gets missing value; telling again without a
  // change runs nothing.
  calls_.clear();
  network.change(kPrimary, std::nullopt);
  network.notifyChange();
  EXPECT_THAT(calls_, ElementsAre(Call{handlerOf(kPrimary), {ScriptValue::missing()}}));
  EXPECT_EQ(handlerOf(kPrimary), "dostate__network_global_ipv4");
}

TEST_F(SystemObserversTest, OnlyTheFirstKeyListCountsAndRunningHandlersNeedOne) {
  auto& network = sim_.networkConfiguration;
  // Asked before any list: nothing runs and nothing is read.
  apply(textRecord({{"runscnotificationhandler", ScriptValue::boolean(true)}}));
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_THAT(network.reads, IsEmpty());
  EXPECT_FALSE(delegate_->networkObservers().watchedKeys());

  network.values.emplace(kPrimary, primary("eth0"));
  apply(textRecord({{"scnotificationlist", List{kPrimary, ScriptValue::int32(4), "Setup:/None"}}}));
  apply(textRecord({{"scnotificationlist", List{kInterfaces}}}));
  ASSERT_TRUE(delegate_->networkObservers().watchedKeys());
  EXPECT_THAT(*delegate_->networkObservers().watchedKeys(), ElementsAre(kPrimary, "Setup:/None"));
  EXPECT_THAT(sim_.log.lines, ElementsAre("scnotificationlist : a key that is not text is not watched"));

  // The keys of the second list are not watched.
  network.change(kInterfaces, textRecord({{"Interfaces", List{"lo"}}}));
  EXPECT_THAT(calls_, IsEmpty());

  // Every watched key's handler runs now, with its value or missing value,
  // also when nothing changed; false runs nothing.
  apply(textRecord({{"runscnotificationhandler", ScriptValue::boolean(false)}}));
  EXPECT_THAT(calls_, IsEmpty());
  apply(textRecord({{"runscnotificationhandler", ScriptValue::boolean(true)}}));
  EXPECT_THAT(calls_, ElementsAre(Call{handlerOf(kPrimary), {primary("eth0")}},
                                  Call{handlerOf("Setup:/None"), {ScriptValue::missing()}}));
}

TEST_F(SystemObserversTest, ChangesWaitForTheRunningHandlerAndPassNoEventFilter) {
  auto& network = sim_.networkConfiguration;
  // The script wants no events at all: these handlers run anyway.
  apply(textRecord({{"eventlist", List{"nothing"}}}));
  apply(textRecord({{"scnotificationlist", List{kPrimary}}, {"fseventfolderlist", List{"/tmp/a"}}}));
  trigger_ = [&] {
    network.change(kPrimary, primary("eth1"));
    network.change(kPrimary, primary("eth2"));
    EXPECT_TRUE(sim_.folderEvents.deliver({"/tmp/a/"}));
  };
  delegate_->doAppleScriptWithFunction("doTrigger", {});
  sim_.runLoop.runPending();
  // Both network changes are seen by one run, with the latest value.
  EXPECT_THAT(trace_, ElementsAre("dotrigger begins", "dotrigger ends", handlerOf(kPrimary) + " begins",
                                  handlerOf(kPrimary) + " ends", "dofsevent begins", "dofsevent ends"));
  EXPECT_EQ(calls_[1], (Call{handlerOf(kPrimary), {primary("eth2")}}));
  EXPECT_EQ(calls_[2], (Call{"dofsevent", {List{"/tmp/a/"}}}));
}

TEST_F(SystemObserversTest, FolderBatchesRunDofseventUntilAnEmptyList) {
  auto& folders = sim_.folderEvents;
  apply(textRecord({{"fseventfolderlist", List{"/tmp/one", "relative/two"}}}));
  ASSERT_TRUE(folders.liveWatch());
  EXPECT_THAT(folders.liveWatch()->folders, ElementsAre("/tmp/one", "relative/two"));
  EXPECT_TRUE(folders.deliver({"/tmp/one/", "/tmp/one/sub/"}));
  EXPECT_THAT(calls_, ElementsAre(Call{"dofsevent", {List{"/tmp/one/", "/tmp/one/sub/"}}}));

  // A new list replaces the watch.
  apply(textRecord({{"fseventfolderlist", List{"/tmp/three"}}}));
  ASSERT_EQ(folders.watches.size(), 2U);
  EXPECT_FALSE(folders.watches[0]->live);
  EXPECT_THAT(folders.liveWatch()->folders, ElementsAre("/tmp/three"));

  // Not a list: nothing changes.
  apply(textRecord({{"fseventfolderlist", ScriptValue("/tmp/four")}}));
  EXPECT_THAT(sim_.log.linesContaining("fseventfolderlist"), ElementsAre("fseventfolderlist : parameter error"));
  EXPECT_TRUE(delegate_->folderObservers().isWatching());

  // An empty list stops watching: nothing arrives after it.
  apply(textRecord({{"fseventfolderlist", List{}}}));
  EXPECT_FALSE(delegate_->folderObservers().isWatching());
  EXPECT_FALSE(folders.liveWatch());
  EXPECT_FALSE(folders.deliver({"/tmp/three/"}));
  EXPECT_EQ(calls_.size(), 1U);
}

TEST_F(SystemObserversTest, ABatchWaitingAtTheGateIsDroppedWhenTheWatchEnds) {
  apply(textRecord({{"fseventfolderlist", List{"/tmp/one"}}}));
  // The batch arrives while a handler runs whose result ends the watch.
  trigger_ = [&] { EXPECT_TRUE(sim_.folderEvents.deliver({"/tmp/one/"})); };
  nextResult_ = textRecord({{"fseventfolderlist", List{}}});
  delegate_->doAppleScriptWithFunction("doTrigger", {});
  sim_.runLoop.runPending();
  EXPECT_THAT(trace_, ElementsAre("dotrigger begins", "dotrigger ends"));

  // A new watch after that gets its own batches.
  apply(textRecord({{"fseventfolderlist", List{"/tmp/two"}}}));
  EXPECT_TRUE(sim_.folderEvents.deliver({"/tmp/two/"}));
  EXPECT_THAT(calls_.back(), (Call{"dofsevent", {List{"/tmp/two/"}}}));
}

}  // namespace
}  // namespace quillet
