// The named web-view windows: the "webviewwindow" and "webviewwindowlist"
// records applied in their key order, the tables kept per window name, the
// placement and the frames saved under frame names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Library/ScriptValue.h"
#include "Library/WindowPlacement.h"
#include "Platform/RunLoop.h"

namespace quillet {

class HostTrace;
class InfoRecords;
class InputState;
class PageBridge;
class RunLoop;
class ScreenList;
class SystemLog;
class UserDefaults;
class WebViewWindow;
class WebViews;
struct HostSettings;

class WebViewWindows {
 public:
  using NamedWindows = std::vector<std::pair<std::string, std::shared_ptr<WebViewWindow>>>;

  /// The delay before a window's load JavaScript runs when none was given.
  static constexpr double kDefaultOnLoadJavaScriptDelay = 0.5;
  /// How long a window's frame must stay the same before it is written
  /// under its frame name: a window being dragged writes once, at the end.
  static constexpr double kFrameSaveDelay = 0.5;

  WebViewWindows(WebViews& webViews, ScreenList& screens, InputState& input, UserDefaults& defaults, SystemLog& log,
                 RunLoop& runLoop, const HostSettings& settings, InfoRecords& infoRecords, HostTrace& trace);
  ~WebViewWindows();
  WebViewWindows(const WebViewWindows&) = delete;
  WebViewWindows& operator=(const WebViewWindows&) = delete;

  /// The bridge that serves the windows' pages; set once by the owner.
  void setBridge(PageBridge& bridge) { bridge_ = &bridge; }

  /// Deletes, or creates and updates, the window a record names: "name"
  /// first, "delete", then the style and window keys, the placement, the
  /// page and the JavaScript keys, and "visible" and "activate" last. Keys
  /// are matched without regard to case.
  void handleWebViewWithDictionary(const Record& windowRecord);
  /// The window of the record's "name"; a new hidden one when there is
  /// none. None when the name is missing or empty, or there are no web views.
  std::shared_ptr<WebViewWindow> webViewWindowWithDictionary(const Record& windowRecord);
  /// The window of that name (despite the operation's name, which it keeps).
  WebViewWindow* getWebViewWithURL(std::string_view name) const;
  /// The window of that name, shared, for a caller that may outlive its
  /// deletion (a wait that spins the main loop).
  std::shared_ptr<WebViewWindow> windowNamed(std::string_view name) const;
  /// The first name under which the table holds `window`.
  const std::string* nameOfWindow(const WebViewWindow& window) const;
  /// The named windows in the table's order.
  const NamedWindows& nameToWindowDic() const { return nameToWindowDic_; }

  /// "clearwebviewcache".
  void clearWebViewCache();
  /// A window moved or was resized: its frame goes to its frame name, when
  /// it saves under one, once the window has stayed still for
  /// kFrameSaveDelay (the newest frame waits in memory until then).
  void windowFrameDidChange(WebViewWindow& window);
  /// The user closed a window: its waiting frame is written now.
  void windowWillClose(WebViewWindow& window);
  /// Writes every frame still waiting (the host terminates).
  void saveFramesNow();

  /// Logs once that there are no web views here; `what` names the key or
  /// command that asked.
  void logUnavailableOnce(std::string_view what);

  // The per-name JavaScript tables.
  std::unordered_map<std::string, std::string> nameToJavaScriptDic;
  std::unordered_map<std::string, double> nameToJavaScriptDelayDic;
  std::unordered_map<std::string, std::string> nameToJavaScriptHandlerDic;
  /// Media style names given by PGFD/Medi, per window name.
  std::unordered_map<std::string, std::string> nameToMediaStyleDic;

 private:
  void deleteWindow(const std::string& name);
  /// Without web views: the record's changes to the window it names, told
  /// to the trace (the console), and nothing else.
  void followWithoutWebViews(const std::string& name, const Record& record, bool deleting);
  void applyWindowKeys(WebViewWindow& window, const std::string& name, const Record& record, bool isNew);
  void applyPageKeys(WebViewWindow& window, const std::string& name, const Record& record);
  /// Restores the frame saved under `frameName`; whether there was one.
  bool restoreFrame(WebViewWindow& window, const std::string& frameName);
  /// Writes the waiting frames of these frame names (all when none given).
  void writeFrames(const std::vector<std::string>& frameNames);
  /// Writes the waiting frame of a window's frame name, when there is one.
  void saveFrameOfWindowNow(const std::string& windowName);
  /// The save timer fired: writes the frames that stayed still long enough
  /// and waits again for the others.
  void frameSaveTimerFired();
  void armFrameSaveTimer(double seconds);

  WebViews& webViews_;
  ScreenList& screens_;
  InputState& input_;
  UserDefaults& defaults_;
  SystemLog& log_;
  RunLoop& runLoop_;
  const HostSettings& settings_;
  InfoRecords& infoRecords_;
  HostTrace& trace_;
  PageBridge* bridge_ = nullptr;
  /// Without web views, the names of the windows the script asked for.
  std::vector<std::string> followedNames_;
  NamedWindows nameToWindowDic_;
  /// Window name to the frame name its frame is saved under.
  std::unordered_map<std::string, std::string> frameAutosaveNames_;
  /// A frame waiting to be written, and when it last changed.
  struct PendingFrame {
    SavedFrame frame;
    double changedAt = 0;
  };
  /// Frame name to its newest frame not written yet.
  std::unordered_map<std::string, PendingFrame> pendingFrames_;
  std::optional<RunLoop::TimerId> frameSaveTimer_;
  bool unavailableLogged_ = false;
  /// Deleted windows wait here for the next turn of the loop, so a window
  /// deleted from inside one of its own page's callbacks outlives them.
  std::vector<std::shared_ptr<WebViewWindow>> deleted_;
  bool releasePosted_ = false;
  std::shared_ptr<WebViewWindows*> self_;
};

}  // namespace quillet
