/*
 * Keeps a table of named web-view windows and applies script records to them, creating, updating
 * or deleting the window a record names. A record is lowercased first, then its window keys,
 * placement and page keys are applied in a fixed order, because later keys override or depend on
 * earlier ones. Frame changes wait in memory under a frame name until a timer finds them unchanged
 * for kFrameSaveDelay; deletion, closing and shutdown write them at once. Closures left in the run
 * loop reach the object only through the shared `self_` pointer, which the destructor clears.
 * Without web views, records are only reported to the trace.
 */
#include "Brindle/WebViewWindows.h"

#include <algorithm>

#include "Brindle/HostSettings.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/PageBridge.h"
#include "Library/FileURL.h"
#include "Library/PathUtilities.h"
#include "Library/RecordUtilities.h"
#include "Library/URLUtilities.h"
#include "Library/ValueReadings.h"
#include "Library/WindowPlacement.h"
#include "Library/WindowStyle.h"
#include "Platform/HostTrace.h"
#include "Platform/InputState.h"
#include "Platform/RunLoop.h"
#include "Platform/Screens.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Platform/WebViews.h"

namespace quillet {

namespace {

/// A flag: true when its integer value is not 0; none for a value that has
/// no integer reading.
std::optional<bool> flagOf(const ScriptValue* value) {
  // Null gives none, so callers can pass the result of `record.find` directly and an absent key
  // reads as "leave it alone".
  if (!value) {
    return std::nullopt;
  }
  if (auto reading = integerReading(*value)) {
    return *reading != 0;
  }
  return std::nullopt;
}

const std::string* textOf(const ScriptValue* value) { return value ? value->textIf() : nullptr; }

/// The first of two keys that the record holds.
const ScriptValue* eitherKey(const Record& record, const char* first, const char* second) {
  // Presence alone decides: when the first key is there but its value has no usable reading, the
  // second is still not tried.
  const ScriptValue* value = record.find(first);
  return value ? value : record.find(second);
}

struct PreferenceKey {
  const char* key;
  WebViewPreference preference;
};

constexpr PreferenceKey kPreferenceKeys[] = {
    {"loadsimagesautomatically", WebViewPreference::LoadsImagesAutomatically},
    {"pluginsenabled", WebViewPreference::PluginsEnabled},
    {"javaenabled", WebViewPreference::JavaEnabled},
    {"allowsanimatedimages", WebViewPreference::AllowsAnimatedImages},
    {"allowsanimatedimagelooping", WebViewPreference::AllowsAnimatedImageLooping},
};

/// The URL a "url" value loads: a leading "~/" is the home folder, an
/// absolute path a file URL; other text must be a URL as written.
std::optional<std::string> urlToLoad(const std::string& text) {
  std::string url = text;
  // The two tests run in sequence, not as alternatives: "~/a.html" expands to an absolute path,
  // which the next test then turns into a file URL.
  if (url.starts_with("~/")) {
    url = paths::stringByExpandingTildeInPath(url);
  }
  if (url.starts_with("/")) {
    return fileURLStringFromPath(url, false);
  }
  if (!parseURLToDictionary(url)) {
    return std::nullopt;
  }
  return url;
}

}  // namespace

WebViewWindows::WebViewWindows(WebViews& webViews, ScreenList& screens, InputState& input, UserDefaults& defaults,
                               SystemLog& log, RunLoop& runLoop, const HostSettings& settings, InfoRecords& infoRecords,
                               HostTrace& trace)
    : webViews_(webViews),
      screens_(screens),
      input_(input),
      defaults_(defaults),
      log_(log),
      runLoop_(runLoop),
      settings_(settings),
      infoRecords_(infoRecords),
      trace_(trace),
      self_(std::make_shared<WebViewWindows*>(this)) {}

WebViewWindows::~WebViewWindows() {
  *self_ = nullptr;
  // Nothing the user did to a window is lost when the host goes without
  // terminating first.
  saveFramesNow();
}

void WebViewWindows::logUnavailableOnce(std::string_view what) {
  // One flag serves all callers, so only the first key or command that asked is named in the log.
  if (unavailableLogged_) {
    return;
  }
  unavailableLogged_ = true;
  log_.write(webViews_.unavailableReason() + "; " + std::string(what) + " ignored");
}

WebViewWindow* WebViewWindows::getWebViewWithURL(std::string_view name) const {
  for (const auto& [windowName, window] : nameToWindowDic_) {
    if (windowName == name) {
      // The table owns the window; a caller that keeps this pointer past a deletion may use it
      // only until the release posted by `deleteWindow` runs. `windowNamed` shares ownership
      // instead.
      return window.get();
    }
  }
  return nullptr;
}

std::shared_ptr<WebViewWindow> WebViewWindows::windowNamed(std::string_view name) const {
  for (const auto& [windowName, window] : nameToWindowDic_) {
    if (windowName == name) {
      return window;
    }
  }
  return nullptr;
}

const std::string* WebViewWindows::nameOfWindow(const WebViewWindow& window) const {
  for (const auto& [name, candidate] : nameToWindowDic_) {
    if (candidate.get() == &window) {
      // Points into the table's own entry, so it must be used before the table gains or loses a
      // window.
      return &name;
    }
  }
  return nullptr;
}

std::shared_ptr<WebViewWindow> WebViewWindows::webViewWindowWithDictionary(const Record& windowRecord) {
  const std::string* name = textOf(windowRecord.find("name"));
  if (!name || name->empty()) {
    return nullptr;
  }
  for (const auto& [windowName, window] : nameToWindowDic_) {
    if (windowName == *name) {
      return window;
    }
  }
  // Both are needed to create a window, since `createWindow` takes the bridge by reference. A
  // window that already exists was returned above without this test.
  if (!webViews_.available() || !bridge_) {
    logUnavailableOnce("\"webviewwindow\"");
    return nullptr;
  }
  std::shared_ptr<WebViewWindow> window = webViews_.createWindow(*name, *bridge_);
  if (!window) {
    log_.write("Web-view window \"" + *name + "\" could not be created");
    return nullptr;
  }
  // The table and the info records gain the name together; `deleteWindow` removes it from both.
  nameToWindowDic_.emplace_back(*name, window);
  infoRecords_.addWindow(*name, window);
  return window;
}

void WebViewWindows::handleWebViewWithDictionary(const Record& windowRecord) {
  // The lookups from here on use lowercase keys, so they depend on this copy.
  const Record record = lowercaseKeyDictionary(windowRecord);
  const std::string* nameText = textOf(record.find("name"));
  if (!nameText || nameText->empty()) {
    return;
  }
  const std::string name = *nameText;
  if (!webViews_.available()) {
    followWithoutWebViews(name, record, flagOf(record.find("delete")).value_or(false));
    return;
  }
  // Handled before any creation, so deleting an unknown name does not first make a window.
  if (flagOf(record.find("delete")).value_or(false)) {
    deleteWindow(name);
    return;
  }
  // Must be asked before the next call, which adds the name to the table and would make every
  // window look old.
  const bool isNew = getWebViewWithURL(name) == nullptr;
  std::shared_ptr<WebViewWindow> window = webViewWindowWithDictionary(record);
  if (!window) {
    return;
  }
  if (isNew) {
    // A new window stays hidden while its style, placement and page are set; "visible" or
    // "activate" shows it at the end.
    window->orderOut();
  }
  applyWindowKeys(*window, name, record, isNew);
  // The page keys may run handlers that delete the window; it stays alive
  // through `window` until this record is done.
  applyPageKeys(*window, name, record);
}

void WebViewWindows::applyWindowKeys(WebViewWindow& window, const std::string& name, const Record& record, bool isNew) {
  // The pattern for style, level, "hidesondeactivate" and "canhide": a key that is given is
  // applied, a missing one sets a default on a new window and leaves an existing window as it was.
  if (const ScriptValue* styles = record.find("stylelist")) {
    window.setStyleMask(styleMaskWithArray(styles->listIf()));
  } else if (isNew) {
    window.setStyleMask(kWindowStyleDefault);
  }

  // Only an input to "level": a record with "levelplus" alone changes nothing on an existing
  // window.
  int32_t levelPlus = 0;
  if (const ScriptValue* plus = record.find("levelplus")) {
    levelPlus = integerReading(*plus).value_or(0);
  }
  if (const ScriptValue* level = record.find("level")) {
    if (auto chosen = windowLevelFor(*level, levelPlus)) {
      window.setLevel(*chosen);
    } else {
      log_.write("Web-view window \"" + name + "\": level not known; level unchanged");
    }
  } else if (isNew) {
    window.setLevel(WindowLevel{LevelBand::StatusLevel, levelKeyForBand(LevelBand::StatusLevel)});
  }

  if (auto shadow = flagOf(eitherKey(record, "hasshadow", "shadow"))) {
    window.setHasShadow(*shadow);
  }
  if (const ScriptValue* alpha = eitherKey(record, "alpha", "alphavalue")) {
    if (auto value = realReading(*alpha)) {
      window.setAlphaValue(*value);
      // Alpha 0.5 clears the opaque flag, but a later record with alpha 1 does not set it again
      // here. "opaque" and "drawsbackground" are read further down, so they override this.
      if (*value != 1.0F) {
        window.setOpaque(false);
      }
    }
  }
  for (const PreferenceKey& key : kPreferenceKeys) {
    if (auto value = flagOf(record.find(key.key))) {
      // Set on the shared `webViews_`, not on this window, although the key comes from one
      // window's record.
      webViews_.setPreference(key.preference, *value);
    }
  }
  if (auto ignores = flagOf(record.find("ignoresmouseevents"))) {
    window.setIgnoresMouseEvents(*ignores);
  }
  if (auto hides = flagOf(record.find("hidesondeactivate"))) {
    window.setHidesOnDeactivate(*hides);
  } else if (isNew) {
    window.setHidesOnDeactivate(false);
  }
  if (auto canHide = flagOf(record.find("canhide"))) {
    window.setCanHide(*canHide);
  } else if (isNew) {
    window.setCanHide(false);
  }
  if (auto opaque = flagOf(record.find("opaque"))) {
    window.setOpaque(*opaque);
  }
  if (auto draws = flagOf(record.find("drawsbackground"))) {
    // Read after "opaque", so when a record has both, this one decides the opaque flag too.
    window.setOpaque(*draws);
    window.setDrawsBackground(*draws);
  }
  if (auto closes = flagOf(record.find("shouldclosewithwindow"))) {
    window.setShouldCloseWithWindow(*closes);
  }
  if (auto scrolls = flagOf(record.find("allowsscrolling"))) {
    window.setAllowsScrolling(*scrolls);
  }

  bool restored = false;
  // With this setting the window name doubles as the frame name, and "frameusingname" and
  // "frameautosavename" are not read.
  if (settings_.autoFrameAutosaveNameAndFrameUsingNameByWindowName) {
    restored = restoreFrame(window, name);
    frameAutosaveNames_[name] = name;
  } else {
    if (const std::string* frameName = textOf(record.find("frameusingname"))) {
      restored = restoreFrame(window, *frameName);
    }
    if (const std::string* frameName = textOf(record.find("frameautosavename"))) {
      // An empty name ends saving for this window. A frame already waiting is keyed by its frame
      // name, so it is still written.
      if (frameName->empty()) {
        frameAutosaveNames_.erase(name);
      } else {
        frameAutosaveNames_[name] = *frameName;
      }
    }
  }

  PlacementKeys keys;
  // The initial keys count only for a new window that got no saved frame. The plain keys below are
  // taken for any window, so they also adjust a restored frame.
  if (isNew && !restored) {
    keys.initialWidth = record.find("initialwidth");
    keys.initialHeight = record.find("initialheight");
    keys.initialX = record.find("initialx");
    keys.initialY = record.find("initialy");
  }
  keys.width = record.find("width");
  keys.height = record.find("height");
  keys.x = record.find("x");
  keys.y = record.find("y");
  // A new window without a restored frame is placed even when the record has no placement keys; an
  // existing one without them stays where it is.
  const bool placesAnything = (isNew && !restored) || keys.width || keys.height || keys.x || keys.y;
  if (!placesAnything) {
    return;
  }
  const std::vector<Screen> all = screens_.screens();
  PlacementContext context;
  context.current = window.frame();
  context.placeAsNew = isNew && !restored;
  context.screenHeight = all.empty() ? 0 : all.front().frame.size.height;
  context.mouse = input_.mouseLocation();
  context.chrome = window.chromeHeight();
  const Rect frame = placeWindow(context, keys);
  if (frame != window.frame()) {
    window.setFrame(frame);
    // Queues a scripted placement for saving just like a drag. The autosave names were updated
    // above, so a frame name given in this same record already applies.
    windowFrameDidChange(window);
  }
}

void WebViewWindows::applyPageKeys(WebViewWindow& window, const std::string& name, const Record& record) {
  if (const std::string* title = textOf(record.find("title"))) {
    window.setTitle(*title);
  }
  if (const std::string* path = textOf(record.find("representedfilename"))) {
    window.setRepresentedFilename(*path);
  }
  if (const std::string* url = textOf(record.find("representedurl"))) {
    window.setRepresentedURL(*url);
  }

  std::optional<std::string> url;
  if (const std::string* text = textOf(record.find("url"))) {
    // A text that is not a URL leaves `url` empty, so after the log line the "html" key, if
    // present, is loaded instead. A valid "url" takes precedence over "html".
    url = urlToLoad(*text);
    if (!url) {
      log_.write("Web-view window \"" + name + "\": \"url\" is not a URL: " + *text);
    }
  }
  if (url) {
    window.loadURL(*url);
  } else if (const std::string* html = textOf(record.find("html"))) {
    std::optional<std::string> baseURL;
    if (const std::string* base = textOf(record.find("baseurl"))) {
      // A base that does not parse is dropped and the HTML loads without one.
      if (parseURLToDictionary(*base)) {
        baseURL = *base;
      }
    }
    window.loadHTMLString(*html, baseURL);
  }

  // These tables are keyed by window name, and a record without one of the keys leaves the earlier
  // entry in force.
  if (const std::string* script = textOf(record.find("onloadjavascript"))) {
    nameToJavaScriptDic[name] = *script;
  }
  if (const ScriptValue* delay = record.find("onloadjavascriptdelay")) {
    if (auto seconds = realReading(*delay)) {
      nameToJavaScriptDelayDic[name] = *seconds;
    }
  }
  if (const std::string* suffix = textOf(record.find("javascripthandler"))) {
    nameToJavaScriptHandlerDic[name] = *suffix;
  }
  if (const std::string* script = textOf(record.find("javascript"))) {
    if (bridge_) {
      bridge_->runJavaScriptKey(name, window, *script);
    }
  }
  // Comparing the pointer, not just the name, also catches a handler that deleted the window and
  // made another under the same name. The caller's shared pointer keeps the old window alive, so
  // the new one cannot have the same address.
  if (getWebViewWithURL(name) != &window) {
    // A handler run by the keys above deleted the window.
    return;
  }
  if (auto visible = flagOf(record.find("visible"))) {
    if (*visible) {
      window.orderFrontRegardless();
    } else {
      window.orderOut();
    }
  }
  // Comes after "visible", so a record with visible 0 and activate 1 orders the window out and
  // then activates it.
  if (flagOf(record.find("activate")).value_or(false)) {
    window.makeKeyAndActivate();
  }
}

// `name` must not refer to the string inside the table entry: the erase destroys that string, and
// the name is used after it.
void WebViewWindows::deleteWindow(const std::string& name) {
  auto found = std::find_if(nameToWindowDic_.begin(), nameToWindowDic_.end(),
                            [&](const auto& entry) { return entry.first == name; });
  if (found == nameToWindowDic_.end()) {
    return;
  }
  std::shared_ptr<WebViewWindow> window = std::move(found->second);
  // Once the entry is gone, a frame or close notice for this window finds no name and is ignored.
  nameToWindowDic_.erase(found);
  infoRecords_.removeWindow(name);
  // Must precede the erase below, because it finds the frame name through `frameAutosaveNames_`.
  saveFrameOfWindowNow(name);
  frameAutosaveNames_.erase(name);
  nameToMediaStyleDic.erase(name);
  window->orderOut();
  if (bridge_) {
    bridge_->windowWillBeDeleted(*window);
  }
  deleted_.push_back(std::move(window));
  // One posted task releases every window deleted before it runs; it clears the flag so that a
  // later deletion posts a new one.
  if (!releasePosted_) {
    releasePosted_ = true;
    runLoop_.post([self = self_] {
      if (WebViewWindows* windows = *self) {
        windows->releasePosted_ = false;
        windows->deleted_.clear();
      }
    });
  }
}

void WebViewWindows::followWithoutWebViews(const std::string& name, const Record& record, bool deleting) {
  logUnavailableOnce("\"webviewwindow\"");
  auto known = std::find(followedNames_.begin(), followedNames_.end(), name);
  if (deleting) {
    // Deleting a name the script never created leaves no trace line.
    if (known != followedNames_.end()) {
      followedNames_.erase(known);
      trace_.webViewWindowChange(name, "deleted");
    }
    return;
  }
  if (known == followedNames_.end()) {
    followedNames_.push_back(name);
    trace_.webViewWindowChange(name, "created");
  }
  std::optional<std::string> url;
  if (const std::string* text = textOf(record.find("url"))) {
    url = urlToLoad(*text);
  }
  if (url) {
    trace_.webViewWindowChange(name, "loaded " + *url);
  } else if (textOf(record.find("html"))) {
    trace_.webViewWindowChange(name, "loaded HTML");
  }
  const std::optional<bool> visible = flagOf(record.find("visible"));
  const bool activate = flagOf(record.find("activate")).value_or(false);
  // Matches the order in `applyPageKeys`, where activation comes last: visible 0 with activate 1
  // is reported as shown, and a record with neither key reports nothing.
  if (visible && !*visible && !activate) {
    trace_.webViewWindowChange(name, "hidden");
  } else if (visible.value_or(false) || activate) {
    trace_.webViewWindowChange(name, "shown");
  }
}

void WebViewWindows::clearWebViewCache() {
  if (!webViews_.available()) {
    logUnavailableOnce("\"clearwebviewcache\"");
    return;
  }
  webViews_.clearCaches();
}

bool WebViewWindows::restoreFrame(WebViewWindow& window, const std::string& frameName) {
  if (frameName.empty()) {
    return false;
  }
  // A frame not written yet is the newest one saved under that name.
  if (auto pending = pendingFrames_.find(frameName); pending != pendingFrames_.end()) {
    // Without this step, a record that restores the frame within the save delay after a drag would
    // put the window back at the older stored position.
    window.setFrame(pending->second.frame.window);
    return true;
  }
  const std::optional<ScriptValue> saved = defaults_.objectForKey(frameDefaultsKey(frameName));
  const std::string* text = saved ? saved->textIf() : nullptr;
  if (!text) {
    return false;
  }
  const std::optional<SavedFrame> frame = parseFrameText(*text);
  if (!frame) {
    log_.write("Saved frame \"" + frameName + "\" is not readable; not restored");
    // Returning false lets a new window be placed as if nothing had been saved.
    return false;
  }
  window.setFrame(frame->window);
  return true;
}

// An empty list means all frames, so a caller with nothing to write must not call this.
void WebViewWindows::writeFrames(const std::vector<std::string>& frameNames) {
  std::vector<std::string> written;
  for (auto pending = pendingFrames_.begin(); pending != pendingFrames_.end();) {
    if (!frameNames.empty() && std::find(frameNames.begin(), frameNames.end(), pending->first) == frameNames.end()) {
      ++pending;
      continue;
    }
    defaults_.setObject(frameDefaultsKey(pending->first), ScriptValue(frameText(pending->second.frame)));
    written.push_back(pending->first);
    // The frame leaves the waiting table before `synchronize` runs, so a failure there is logged
    // but the frame is not queued again.
    pending = pendingFrames_.erase(pending);
  }
  if (written.empty()) {
    return;
  }
  if (!defaults_.synchronize()) {
    for (const std::string& frameName : written) {
      log_.write("Saved frame \"" + frameName + "\" could not be written");
    }
  }
}

void WebViewWindows::saveFramesNow() {
  // Nothing is left waiting after the write below, so the timer has no more work.
  if (frameSaveTimer_) {
    runLoop_.cancelTimer(*frameSaveTimer_);
    frameSaveTimer_.reset();
  }
  writeFrames({});
}

void WebViewWindows::saveFrameOfWindowNow(const std::string& windowName) {
  auto frameName = frameAutosaveNames_.find(windowName);
  // The timer keeps running after this early write; if it then finds no waiting frames, it simply
  // ends without being armed again.
  if (frameName != frameAutosaveNames_.end() && pendingFrames_.contains(frameName->second)) {
    writeFrames({frameName->second});
  }
}

void WebViewWindows::frameSaveTimerFired() {
  // Cleared first because this timer is spent, and `windowFrameDidChange` arms a new one only when
  // the field is empty.
  frameSaveTimer_.reset();
  const double now = runLoop_.now();
  // The clock's steps may land a hair before the delay.
  constexpr double kSlack = 1e-6;
  std::vector<std::string> still;
  double nextDue = 0;
  for (const auto& [frameName, pending] : pendingFrames_) {
    // For example, a drag starts at 10.0 and arms the timer for 10.5, and its last change is at
    // 10.3. At 10.5 the frame is due at 10.8, so the timer is armed for another 0.3 seconds and
    // the frame is written then.
    const double due = pending.changedAt + kFrameSaveDelay;
    if (due <= now + kSlack) {
      still.push_back(frameName);
    } else if (nextDue == 0 || due < nextDue) {
      nextDue = due;
    }
  }
  // The test matters because an empty list would make `writeFrames` write the frames that are
  // still changing.
  if (!still.empty()) {
    writeFrames(still);
  }
  // What remains was not yet due in the loop above, so `nextDue` has been set whenever this branch
  // runs.
  if (!pendingFrames_.empty()) {
    armFrameSaveTimer(std::max(nextDue - now, kSlack));
  }
}

void WebViewWindows::armFrameSaveTimer(double seconds) {
  frameSaveTimer_ = runLoop_.performAfterDelay(seconds, [self = self_] {
    if (WebViewWindows* windows = *self) {
      windows->frameSaveTimerFired();
    }
  });
}

void WebViewWindows::windowWillClose(WebViewWindow& window) {
  if (const std::string* name = nameOfWindow(window)) {
    saveFrameOfWindowNow(*name);
  }
}

void WebViewWindows::windowFrameDidChange(WebViewWindow& window) {
  const std::string* name = nameOfWindow(window);
  // Windows outside the table, such as one just deleted, have no frame name to save under.
  if (!name) {
    return;
  }
  auto frameName = frameAutosaveNames_.find(*name);
  // Saving is opt-in: without an autosave name the change is dropped. Windows that share a frame
  // name share one waiting entry, and the latest change wins.
  if (frameName == frameAutosaveNames_.end()) {
    return;
  }
  // Only the newest frame is kept; the timer is not restarted on every
  // change: when it fires it waits again for a frame that changed since.
  pendingFrames_[frameName->second] =
      PendingFrame{SavedFrame{window.frame(), window.screenVisibleFrame()}, runLoop_.now()};
  if (!frameSaveTimer_) {
    armFrameSaveTimer(kFrameSaveDelay);
  }
}

}  // namespace quillet
