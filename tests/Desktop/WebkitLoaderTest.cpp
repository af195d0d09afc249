// The desktop's web views without their module: no window, available no
// more, one line about the module, and no second try.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Modules.h"
#include "Platform/desktop/WebkitLoader.h"
#include "Platform/sim/SimPlatform.h"

namespace quillet::desktop {
namespace {

// Drives the lazy web views over a loader whose module name is expected not to be found, in one
// fixed sequence: settings first, then two window requests. The settings must leave the module
// unloaded and the views still counted as available. The first request must return null, turn
// availability off and give a reason that names the module; the second must return null without
// adding a module line.
class NoEvents final : public WebViewEvents {
 public:
  void pageDidCallHandler(WebViewWindow&, std::string, std::optional<ScriptValue>, HandlerReply) override {}
  void pageWillRequestURL(WebViewWindow&, std::string, Decision) override {}
  void pageWillNavigate(WebViewWindow&, std::string, Decision) override {}
  void pageDidFinishLoad(WebViewWindow&) override {}
  void windowWillClose(WebViewWindow&) override {}
  void windowDidMove(WebViewWindow&) override {}
  void windowDidResize(WebViewWindow&) override {}
  void windowDidDeactivate(WebViewWindow&) override {}
};

TEST(WebkitLoaderTest, MissingModuleMakesNoWindowsAndIsToldOnce) {
  std::vector<std::string> moduleLines;
  setModuleLog([&](std::string_view line) { moduleLines.emplace_back(line); });
  sim::SimSystemLog log;
  WebkitLoader loader{log, "quillet_webkit_that_is_not_there"};
  LazyWebViews webViews{loader};
  // Settings before the first window are kept, and load nothing.
  webViews.setInterceptedSchemes({"file"});
  webViews.setPreference(WebViewPreference::LoadsImagesAutomatically, false);
  webViews.clearCaches();
  EXPECT_TRUE(webViews.windowsInStackingOrder().empty());
  EXPECT_EQ(loader.loaded(), nullptr);
  EXPECT_TRUE(webViews.available());

  NoEvents events;
  EXPECT_EQ(webViews.createWindow("panel", events), nullptr);
  EXPECT_FALSE(webViews.available());
  EXPECT_NE(webViews.unavailableReason().find("quillet_webkit_that_is_not_there"), std::string::npos)
      << webViews.unavailableReason();
  EXPECT_EQ(webViews.createWindow("panel", events), nullptr);
  EXPECT_EQ(moduleLines.size(), 1U);
  // The log callback holds moduleLines by reference, so an empty one replaces it before the vector
  // goes out of scope.
  setModuleLog({});
}

}  // namespace
}  // namespace quillet::desktop
