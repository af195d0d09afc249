// Service requests, documents and URLs opened with the host: the handler and
// its arguments per source, the corrected paths, the replacement text that
// stays, and runServiceCount.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/ScriptRunner.h"
#include "Brindle/Services.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Stands in for the script engine and records each handler call: handlers_ and given_ grow
// together, so the same index in both describes one call.
class ServicesTest : public FakeHostTest {
 protected:
  ServicesTest() : FakeHostTest("Services", "-- main\n") {
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      List given;
      if (call.parameters) {
        // Two more values follow the handler's own arguments in the list and are cut off here, so
        // a list of three is recorded as one argument. No parameters, or a list shorter than two,
        // is recorded as an empty list.
        if (auto list = listFromDescriptor(*call.parameters); list && list->size() >= 2) {
          given.assign(list->begin(), list->end() - 2);
        }
      }
      handlers_.push_back(call.handler);
      given_.push_back(given);
      // Tests fill results_ under the lower-cased name, the form in which call.handler arrives. A
      // handler without an entry yields an empty outcome.
      if (auto result = results_.find(call.handler); result != results_.end()) {
        return HandlerOutcome{descriptorFromScriptValue(ScriptValue(result->second)), std::nullopt};
      }
      return HandlerOutcome{std::nullopt, std::nullopt};
    };
    // A file, a folder and an application bundle to hand over.
    root_ = dir_.path() + "/items";
    fs::create_directories(root_ + "/Folder");
    // Only the Contents folder tells Tool.app from Plain.app, and that difference decides which of
    // them counts as a package.
    fs::create_directories(root_ + "/Tool.app/Contents");
    fs::create_directories(root_ + "/Plain.app");
    writeFile(root_ + "/a.txt", "a");
  }

  Services& services() { return delegate_->services(); }
  uint8_t count() { return delegate_->scriptRunner().runServiceCount(); }

  std::string root_;
  std::vector<std::string> handlers_;
  std::vector<List> given_;
  std::map<std::string, Record> results_;
};

TEST_F(ServicesTest, CorrectedPathsDropWhatIsGoneAndMarkFoldersThatAreNoPackages) {
  // Six paths go in and five come out in the same order: gone.txt is dropped, Folder and Plain.app
  // gain a slash, and the path that already ends in one does not get a second.
  const List corrected = Services::correctPath({root_ + "/a.txt", root_ + "/gone.txt", root_ + "/Folder",
                                                root_ + "/Tool.app", root_ + "/Plain.app", root_ + "/Folder/"});
  EXPECT_EQ(corrected,
            (List{ScriptValue(root_ + "/a.txt"), ScriptValue(root_ + "/Folder/"), ScriptValue(root_ + "/Tool.app"),
                  ScriptValue(root_ + "/Plain.app/"), ScriptValue(root_ + "/Folder/")}));
  EXPECT_TRUE(Services::isPackage(root_ + "/Tool.app"));
  EXPECT_TRUE(Services::isPackage(root_ + "/Tool.app/"));
  EXPECT_FALSE(Services::isPackage(root_ + "/Plain.app")) << "no Contents folder";
  EXPECT_FALSE(Services::isPackage(root_ + "/Folder"));
  EXPECT_TRUE(Services::correctPath({root_ + "/gone"}).empty());
}

TEST_F(ServicesTest, EachKindOfServiceRequestRunsItsHandler) {
  struct Case {
    ServicePasteboard pasteboard;
    const char* handler;  // as called (handler names reach the script lower-cased); empty: none runs
    List given;
  };
  // Files win over text and text over a URL, as the first three rows show by leaving the lesser
  // sources filled. The last flag makes a difference only when nothing else is given: false runs
  // doservice, true runs no handler.
  const std::vector<Case> cases = {
      {{std::vector<std::string>{root_ + "/a.txt", root_ + "/Folder"}, "text", "http://x/", false},
       "dofileservice",
       {ScriptValue(List{ScriptValue(root_ + "/a.txt"), ScriptValue(root_ + "/Folder/")})}},
      {{std::nullopt, "selected text", "http://x/", true}, "dotextservice", {ScriptValue("selected text")}},
      {{std::nullopt, std::nullopt, "http://x/", false}, "doopenurl", {ScriptValue("http://x/")}},
      {{std::nullopt, std::nullopt, std::nullopt, false}, "doservice", {}},
      {{std::nullopt, std::nullopt, std::nullopt, true}, "", {}},
  };
  // The start value is read, not assumed to be zero, so the loop checks only the growth by one per
  // request.
  uint8_t expectedCount = count();
  for (const Case& c : cases) {
    handlers_.clear();
    given_.clear();
    services().doService(c.pasteboard);
    if (*c.handler == '\0') {
      EXPECT_TRUE(handlers_.empty());
    } else {
      ASSERT_EQ(handlers_.size(), 1U) << c.handler;
      EXPECT_EQ(handlers_[0], c.handler);
      EXPECT_EQ(given_[0], c.given) << c.handler;
    }
    EXPECT_EQ(count(), ++expectedCount) << "every request counts, also one that runs nothing";
  }
}

TEST_F(ServicesTest, TheReplacementTextStaysUntilAResultSetsAnother) {
  const ServicePasteboard text{std::nullopt, "hello", std::nullopt, false};
  EXPECT_FALSE(services().doService(text)) << "nothing set yet";
  results_["dotextservice"] = Record{{"replacestring", ScriptValue("HELLO")}};
  EXPECT_EQ(services().doService(text), "HELLO");
  results_.clear();
  EXPECT_EQ(services().doService(text), "HELLO") << "a later request without the key still writes it back";
  // This request runs no handler at all, yet it still answers the text kept from before.
  EXPECT_EQ(services().doService(ServicePasteboard{std::nullopt, std::nullopt, std::nullopt, true}), "HELLO");
  results_["dotextservice"] = Record{{"replacestring", ScriptValue("a")}, {"replacetext", ScriptValue("b")}};
  EXPECT_EQ(services().doService(text), "b") << "replacetext is read after replacestring";
}

TEST_F(ServicesTest, OpenedItemsRunOneFileOpenAndOneURLOpenPerDeclaredURL) {
  // The scheme is declared in lower case while the URL says "BarsTest", so the match must ignore
  // case but hand on the URL as written.
  const std::vector<std::string> schemes = {"barstest"};
  services().openItems({root_ + "/a.txt", "BarsTest:hello", "file://" + root_ + "/Fold%65r", root_ + "/gone",
                        "mailto:x@y", "file://elsewhere/a"},
                       schemes);
  // The URL handler runs first although a file leads the input. "%65" decodes to "e", which makes
  // the file URL the existing Folder; the missing path, the undeclared mailto scheme and the file
  // URL naming another host add nothing.
  ASSERT_EQ(handlers_, (std::vector<std::string>{"doopenurl", "doopenfile"}));
  EXPECT_EQ(given_[0], (List{ScriptValue("BarsTest:hello")}));
  EXPECT_EQ(given_[1], (List{ScriptValue(List{ScriptValue(root_ + "/a.txt"), ScriptValue(root_ + "/Folder/")})}));
  EXPECT_EQ(count(), 2);
}

TEST_F(ServicesTest, GetURLRunsOpenURLWithItsTextAndCountsEvenWithoutOne) {
  sendCommand(events_, FourCharCode("GURL"), FourCharCode("GURL"), ScriptValue("barstest:x"));
  ASSERT_EQ(handlers_, (std::vector<std::string>{"doopenurl"}));
  EXPECT_EQ(given_[0], (List{ScriptValue("barstest:x")}));
  // A number and a missing parameter run no handler, but both raise the count, which gives 3 for
  // one handler call.
  sendCommand(events_, FourCharCode("GURL"), FourCharCode("GURL"), ScriptValue::int32(3));
  sendCommand(events_, FourCharCode("GURL"), FourCharCode("GURL"), std::nullopt);
  EXPECT_EQ(handlers_.size(), 1U);
  EXPECT_EQ(count(), 3);
}

TEST_F(ServicesTest, TheCountStopsAt255SoTheInitialisationScriptNeverRunsAgain) {
  // From 254 the first URL reaches 255 and the next two must leave it there. An eight-bit count
  // that wrapped would go 255, 0, 1 instead.
  delegate_->scriptRunner().setRunServiceCount(254);
  services().openURL("barstest:a");
  services().openURL("barstest:b");
  services().openURL("barstest:c");
  EXPECT_EQ(count(), 255);
}

}  // namespace
}  // namespace quillet::test
