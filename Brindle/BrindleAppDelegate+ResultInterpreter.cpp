// The result interpreter: applies the keys of a ResultRecord, one after the
// other in a fixed order. The record is walked once: each of its own keys,
// matched without regard to case, takes its place in that order.
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "Brindle/AXObservers.h"
#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/CommandChannel.h"
#include "Brindle/CommandRunner.h"
#include "Brindle/ContextMenuPresenter.h"
#include "Brindle/DelayedHandlers.h"
#include "Brindle/FolderObservers.h"
#include "Brindle/HostSettings.h"
#include "Brindle/HotKeys.h"
#include "Brindle/MenuBuilder.h"
#include "Brindle/NetworkObservers.h"
#include "Brindle/NotificationObservers.h"
#include "Brindle/ScriptRunner.h"
#include "Brindle/StatusItemController.h"
#include "Brindle/WebViewWindows.h"
#include "Library/RecordUtilities.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Library/ValueReadings.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

namespace {

// Turns the record that a script handler returns into changes in the host. handleAppleScriptResult
// converts the descriptor to a Record, ResultFields files its values by table position, and a loop
// then runs the matching effects of kResultKeys, so the order in which the script wrote its keys
// has no influence. Effects either store a setting, which effects further down can read in the
// same pass, or call a subsystem through the delegate. A value of the wrong kind costs only its
// own key; just "quit" and "init" can end the pass early.
class ResultFields;

/// What one key does: answers false when the keys after it are not to be
/// applied (the application is terminating).
using KeyEffect = bool (*)(BrindleAppDelegate& delegate, const ScriptValue& value, const ResultFields& result);

// An entry's index in kResultKeys is both its turn in the order and its slot in ResultFields, so
// moving an entry changes when its effect runs.
struct ResultKey {
  // Must be written in lower case: record keys are lower-cased before the lookup, so a name with a
  // capital letter would never match.
  std::string_view name;
  KeyEffect apply;
};

/// Keys that no effect of their own has, read by the effects of others.
constexpr std::string_view kReadAlongKeys[] = {"result", "menubaritemlength", "menubaritemhtmltitlebaseurl"};

/// The values of a result's keys, by their place in kResultKeys and then in
/// kReadAlongKeys: the last of the keys equal but for case wins, and a
/// record's keys are lower-cased at every depth of records.
class ResultFields {
 public:
  /// Room for every key of kResultKeys and kReadAlongKeys (checked below).
  static constexpr size_t kCapacity = 64;

  // Keeps pointers into the given record instead of copying plain values, so the record must
  // outlive this object and stay unchanged.
  explicit ResultFields(const Record& result);
  const ScriptValue* at(size_t position) const { return values_[position]; }
  /// One of kReadAlongKeys.
  const ScriptValue* find(std::string_view key) const;

 private:
  // Null where the record lacks the key. The other entries point into the caller's record or into
  // lowered_, so neither may move its elements while this object is in use.
  std::array<const ScriptValue*, kCapacity> values_{};
  /// Lower-cased copies of the records among the values.
  std::vector<ScriptValue> lowered_;
};

// A value of a kind a key does not expect skips that key, with one log line.
void logUnexpected(BrindleAppDelegate& d, std::string_view key, std::string_view expected) {
  d.platform().log.write("ResultRecord key \"" + std::string(key) + "\" skipped: expected " + std::string(expected));
}

// An empty answer means the log line has been written and the caller should leave its setting as
// it was; realFor works the same way.
std::optional<int32_t> integerFor(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v) {
  auto reading = integerReading(v);
  if (!reading) {
    logUnexpected(d, key, "an integer");
  }
  return reading;
}

std::optional<float> realFor(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v) {
  auto reading = realReading(v);
  if (!reading) {
    logUnexpected(d, key, "a number");
  }
  return reading;
}

// The answer is true even for an unreadable value, so that a table entry can return it directly
// and the later keys still run. The flag then keeps its old value.
bool setFlag(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v, uint8_t& flag) {
  if (auto reading = flagReading(v)) {
    flag = *reading;
  } else {
    logUnexpected(d, key, "an integer");
  }
  return true;
}

// The pointer leads into v and is valid only as long as v is; null means the mismatch has been
// logged. recordFor and textFor follow the same rule.
const List* listFor(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v) {
  const List* list = v.listIf();
  if (!list) {
    logUnexpected(d, key, "a list");
  }
  return list;
}

const Record* recordFor(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v) {
  const Record* record = v.recordIf();
  if (!record) {
    logUnexpected(d, key, "a record");
  }
  return record;
}

const std::string* textFor(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v) {
  const std::string* text = v.textIf();
  if (!text) {
    logUnexpected(d, key, "a text");
  }
  return text;
}

// A value that can't be read as an integer is logged and counts as zero, so a malformed "quit" or
// "init" does not trigger its action.
bool nonZero(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v) {
  auto reading = integerFor(d, key, v);
  return reading && *reading != 0;
}

// The new list takes the place of the old one with no merging, so an empty list clears the
// setting.
void replaceMenuTypes(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v, List& target) {
  if (const List* list = listFor(d, key, v)) {
    target = *list;
  }
}

void setImageSize(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v, int32_t& target) {
  if (auto reading = integerFor(d, key, v)) {
    target = *reading;
  }
}

// Combines the named mouse events into one bit mask. Names are compared with case, and unknown
// names or items that are not text add nothing. For example, {"LeftMouseUp", "LeftMouseDragged"}
// gives 4 | 64 = 68; repeating a name changes nothing, and an empty list gives 0.
uint64_t sendActionMask(const List& names) {
  uint64_t mask = 0;
  for (const ScriptValue& item : names) {
    const std::string* name = item.textIf();
    if (!name) {
      continue;
    }
    if (*name == "LeftMouseUp" || *name == "NSLeftMouseUpMask") {
      mask |= 4;
    } else if (*name == "LeftMouseDown" || *name == "NSLeftMouseDownMask") {
      mask |= 2;
    } else if (*name == "LeftMouseDragged" || *name == "NSLeftMouseDraggedMask") {
      mask |= 64;
    } else if (*name == "Periodic" || *name == "NSPeriodicMask") {
      mask |= 65536;
    }
  }
  return mask;
}

// Replaces all accessibility settings with those in the list. Launch observation is switched off
// while the old settings are still there to show that it was on, then the dictionary is refilled,
// and observation is switched on again only if at least one usable record was found.
void rebuildAXNotificationSettings(BrindleAppDelegate& d, const List& settings) {
  // Has to be tested before the clear below, since afterwards nothing tells whether there were
  // earlier settings.
  if (!d.settings().axNotificationSettingDic.empty()) {
    d.axObservers().observeApplicationLaunchForAXNotification(false);
  }
  d.settings().axNotificationSettingDic.clear();
  for (const ScriptValue& item : settings) {
    const Record* raw = item.recordIf();
    if (!raw) {
      d.platform().log.write("ResultRecord key \"axnotificationlist\": an item that is not a record was skipped");
      continue;
    }
    // ResultFields lower-cases records that are values of the result, but not records inside a
    // list, so the keys of each item are lower-cased here before the lookups below.
    Record setting = lowercaseKeyDictionary(*raw);
    const ScriptValue* enable = setting.find("enable");
    // A record without "enable" counts as enabled. One whose "enable" is zero or unreadable is
    // passed over without a log line.
    if (enable) {
      auto reading = integerReading(*enable);
      if (!reading || *reading == 0) {
        continue;
      }
    }
    const ScriptValue* appName = setting.find("appname");
    const ScriptValue* notifications = setting.find("notificationlist");
    if (!appName || !notifications) {
      d.platform().log.write(
          "ResultRecord key \"axnotificationlist\": a record without \"appname\" or \"notificationlist\" was skipped");
      continue;
    }
    // The application name is stored as its text form. When two records name the same application,
    // the later one replaces the earlier.
    d.settings().axNotificationSettingDic.set(textForm(*appName), *notifications);
  }
  // Runs after the dictionary has its new content, and also when no record was accepted and it is
  // left empty.
  d.axObservers().setupAllRunningApp_axObserverCallback();
  if (!d.settings().axNotificationSettingDic.empty()) {
    d.axObservers().observeApplicationLaunchForAXNotification(true);
  }
}

// Keys 33 to 37 leave the item alone for missing value and take a text or a
// number (shown as its text); any other kind skips the key with a log line,
// rather than showing a list's or a function's text form on the item.
bool isItemText(BrindleAppDelegate& d, std::string_view key, const ScriptValue& v) {
  if (v.isMissing()) {
    return false;
  }
  if (v.isText() || v.isNumber()) {
    return true;
  }
  logUnexpected(d, key, "a text");
  return false;
}

// The keys in the order they are applied.
const ResultKey kResultKeys[] = {
    {"savedict", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // applicationWillTerminate reads this flag to decide whether the variable store is written
       // to the defaults.
       return setFlag(d, "savedict", v, d.settings().save_scriptVarDic);
     }},
    {"notificationpriority", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // Only the exact text "Growl" has an effect. Any other value is ignored without a log line
       // and does not reset the flag.
       if (const std::string* text = v.textIf(); text && *text == "Growl") {
         d.settings().isPostFirstGrowl = 1;
       }
       return true;
     }},
    {"debuglog", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       return setFlag(d, "debuglog", v, d.settings().isDebugLog);
     }},
    {"replacestring", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const std::string* text = textFor(d, "replacestring", v)) {
         d.settings().serviceReplaceString = *text;
       }
       return true;
     }},
    {"replacetext", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // Writes the same setting as "replacestring". With both keys in one record this one wins,
       // because it runs later.
       if (const std::string* text = textFor(d, "replacetext", v)) {
         d.settings().serviceReplaceString = *text;
       }
       return true;
     }},
    {"quitaftersec", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // Zero and negative values are ignored, so they neither change the interval nor stop a
       // timer that is already running.
       if (auto seconds = realFor(d, "quitaftersec", v); seconds && *seconds > 0) {
         // Stored before the timer is started, because startQuitTimer reads quitAfterSec when it
         // adds the timer. Each result with a positive value thereby starts the wait anew.
         d.settings().quitAfterSec = *seconds;
         d.stopQuitTimer();
         d.startQuitTimer();
       }
       return true;
     }},
    {"terminatecommand", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       d.commands().terminateCommand(v);
       return true;
     }},
    {"didfinishloadforframedelay", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // Unlike "quitaftersec", this accepts zero and negative numbers as they come.
       if (auto seconds = realFor(d, "didfinishloadforframedelay", v)) {
         d.settings().didFinishLoadForFrameDelay = *seconds;
       }
       return true;
     }},
    // "result" is handled before this table runs: its absence clears handlerResult.
    {"webviewnavigationaction", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const Record* record = recordFor(d, "webviewnavigationaction", v)) {
         // Lower-case lookups are enough here because ResultFields has already lower-cased the
         // keys of this record.
         const ScriptValue* url = record->find("url");
         const ScriptValue* action = record->find("action");
         if (url && action) {
           // Entries add up over several results, and a new action for the same URL replaces the
           // old one. A record lacking either key changes nothing and is not logged.
           d.settings().navigationActionResultDic.set(textForm(*url), *action);
         }
       }
       return true;
     }},
    {"logapplescripterror", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (auto reading = integerFor(d, "logapplescripterror", v)) {
         d.settings().isLogAppleScriptError = *reading;
       }
       return true;
     }},
    {"scnotificationlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       const List* list = listFor(d, "scnotificationlist", v);
       // Only the first list is taken: once the optional holds a value, even an empty list, later
       // lists are ignored here.
       if (list && !d.settings().scNotificationKeyArray) {
         d.settings().scNotificationKeyArray = *list;
         d.networkObservers().setupSCNotification(*list);
       }
       return true;
     }},
    {"runscnotificationhandler", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       const std::optional<List>& keys = d.settings().scNotificationKeyArray;
       // nonZero stands first so that an unreadable value is logged even when no keys are set. As
       // "scnotificationlist" runs earlier, one record can set the keys and ask for the update.
       if (nonZero(d, "runscnotificationhandler", v) && keys && !keys->empty()) {
         d.networkObservers().updateSCNotification();
       }
       return true;
     }},
    {"axnotificationlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const List* list = listFor(d, "axnotificationlist", v)) {
         rebuildAXNotificationSettings(d, *list);
       }
       return true;
     }},
    {"fseventfolderlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       d.folderObservers().setupFSEvent(v);
       return true;
     }},
    {"autosaveandrestorewindowframebyname", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       return setFlag(d, "autosaveandrestorewindowframebyname", v,
                      d.settings().autoFrameAutosaveNameAndFrameUsingNameByWindowName);
     }},
    {"clearwebviewcache", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (nonZero(d, "clearwebviewcache", v)) {
         d.webViewWindows().clearWebViewCache();
       }
       return true;
     }},
    {"quit", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (!nonZero(d, "quit", v)) {
         return true;
       }
       // quit() may only note the request while a handler is running, but the pass ends either
       // way. Keys above this entry have been applied by then, and those below are dropped.
       d.quit();
       return false;
     }},
    {"init", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (!nonZero(d, "init", v)) {
         return true;
       }
       // Waits until the init script has finished, so quitting can't overtake it and capturing d
       // by reference holds. The quit below follows even when runInitScript returns without
       // running anything.
       d.platform().runLoop.runOnMainThreadAndWait([&d] { d.scriptRunner().runInitScript(); });
       d.quit();
       return false;
     }},
    {"sendactionon", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const List* list = listFor(d, "sendactionon", v)) {
         // The whole mask is replaced, so a list without a known name sets it to 0.
         d.settings().sendActionOnFlag = sendActionMask(*list);
       }
       return true;
     }},
    {"autoaddquitmenuitem", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       return setFlag(d, "autoaddquitmenuitem", v, d.settings().isAddQuitMenuItem);
     }},
    {"autoaddlaunchautomaticallyonloginmenuitem", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       return setFlag(d, "autoaddlaunchautomaticallyonloginmenuitem", v,
                      d.settings().isAddLaunchAutomaticallyOnLoginMenuItem);
     }},
    {"autoaddquitmenuitemmenutype", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       replaceMenuTypes(d, "autoaddquitmenuitemmenutype", v, d.settings().addQuitMenuItemMenuTypeArray);
       return true;
     }},
    {"autoaddlaunchautomaticallyonloginmenuitemmenutype", [](BrindleAppDelegate& d, const ScriptValue& v,
                                                             const ResultFields&) {
       replaceMenuTypes(d, "autoaddlaunchautomaticallyonloginmenuitemmenutype", v,
                        d.settings().addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray);
       return true;
     }},
    {"autoaddversionmenuitem", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       return setFlag(d, "autoaddversionmenuitem", v, d.settings().isAddVersionMenuItem);
     }},
    {"autoaddversionmenuitemmenutype", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       replaceMenuTypes(d, "autoaddversionmenuitemmenutype", v, d.settings().addVersionMenuItemTypeArray);
       return true;
     }},
    {"menubaritemimagemaxwidth", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // The four size limits come before the image keys in the table, so they are already stored
       // when setStatusItemImage is called for the same record.
       setImageSize(d, "menubaritemimagemaxwidth", v, d.settings().menuBarItemImageMaxWidth);
       return true;
     }},
    {"menubaritemimagemaxheight", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       setImageSize(d, "menubaritemimagemaxheight", v, d.settings().menuBarItemImageMaxHeight);
       return true;
     }},
    {"menubaritemalternateimagemaxwidth", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       setImageSize(d, "menubaritemalternateimagemaxwidth", v, d.settings().menuBarItemAlternateImageMaxWidth);
       return true;
     }},
    {"menubaritemalternateimagemaxheight", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       setImageSize(d, "menubaritemalternateimagemaxheight", v, d.settings().menuBarItemAlternateImageMaxHeight);
       return true;
     }},
    {"removemenubaritem", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // Stands before the title, image and menu keys, so a record that has both removes the old
       // item first and then applies the new content.
       if (nonZero(d, "removemenubaritem", v)) {
         d.statusItems().removeStatusItem();
       }
       return true;
     }},
    {"menubaritelength", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // Acts only on an item that exists and does not create one. The read-along key
       // "menubaritemlength" is separate: it has no effect alone and is only handed to the item
       // effects below.
       if (d.statusItems().statusItem()) {
         d.statusItems().setStatusItemLength(StatusItemController::getMenuBarItemLength(&v));
       }
       return true;
     }},
    {"menubaritemtitle", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields& r) {
       if (isItemText(d, "menubaritemtitle", v)) {
         // The length argument is null when the record has no "menubaritemlength"; the same holds
         // for the other item effects.
         d.statusItems().setStatusItemTitle(v, r.find("menubaritemlength"));
       }
       return true;
     }},
    {"menubaritemhtmltitle", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields& r) {
       if (isItemText(d, "menubaritemhtmltitle", v)) {
         d.statusItems().setStatusItemHTMLTitle(v, r.find("menubaritemhtmltitlebaseurl"), r.find("menubaritemlength"));
       }
       return true;
     }},
    {"menubaritemtooltip", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields& r) {
       if (isItemText(d, "menubaritemtooltip", v)) {
         d.statusItems().setStatusItemToolTip(v, r.find("menubaritemlength"));
       }
       return true;
     }},
    {"menubaritemimage", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields& r) {
       if (isItemText(d, "menubaritemimage", v)) {
         d.statusItems().setStatusItemImage(v, false, r.find("menubaritemlength"));
       }
       return true;
     }},
    {"menubaritemalternateimage", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields& r) {
       if (isItemText(d, "menubaritemalternateimage", v)) {
         // The second argument tells the two image keys apart: true for the alternate image, false
         // for the main one.
         d.statusItems().setStatusItemImage(v, true, r.find("menubaritemlength"));
       }
       return true;
     }},
    {"menuitemlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields& r) {
       // An empty list is still passed on to the status item, whereas the two keys that follow
       // ignore an empty list.
       if (const List* list = listFor(d, "menuitemlist", v)) {
         d.statusItems().setStatusItemMenu(MenuLines(*list), r.find("menubaritemlength"));
       }
       return true;
     }},
    {"popupmenuitemlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields& r) {
       if (const List* list = listFor(d, "popupmenuitemlist", v); list && !list->empty()) {
         d.statusItems().popUpStatusItemMenu(MenuLines(*list), r.find("menubaritemlength"));
       }
       return true;
     }},
    {"contextmenuitemlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const List* list = listFor(d, "contextmenuitemlist", v); list && !list->empty()) {
         // The menu is built right here from the list, and the finished menu is handed to the
         // presenter.
         d.contextMenus().scheduleContextMenu(d.menus().menuFromMenuRawTextArray(MenuLines(*list), "ContextMenu"));
       }
       return true;
     }},
    {"idlesec", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (auto seconds = realFor(d, "idlesec", v)) {
         // Stored whatever its sign, then used to choose: 5 starts the idle timer, while 0 or -1
         // stops it. The setting is written before the start so that it is current when the timer
         // is set up.
         d.settings().idleSec = *seconds;
         if (d.settings().idleSec > 0) {
           d.timers().startIdleTimer();
         } else {
           d.timers().stopIdleTimer();
         }
       }
       return true;
     }},
    {"doaftersec", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const Record* record = recordFor(d, "doaftersec", v)) {
         d.timers().startRunAfterSecTimer(*record);
       }
       return true;
     }},
    {"command", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       d.commands().doCommand(v);
       return true;
     }},
    {"nsworkspacenotificationlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // An empty list is passed over without a log line and leaves earlier registrations as they
       // are; "nsdistributednotificationlist" does the same.
       if (const List* list = listFor(d, "nsworkspacenotificationlist", v); list && !list->empty()) {
         d.notificationObservers().registerNSWorkspaceNotificationn(*list);
       }
       return true;
     }},
    {"nsdistributednotificationlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const List* list = listFor(d, "nsdistributednotificationlist", v); list && !list->empty()) {
         d.notificationObservers().registerDistributedNotificationn(*list);
       }
       return true;
     }},
    {"eventlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       const List* list = listFor(d, "eventlist", v);
       // An empty list does not clear the events; the list set before stays in force.
       if (!list || list->empty()) {
         return true;
       }
       d.scriptRunner().setEventList(*list);
       return true;
     }},
    {"hotkeylist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       d.hotKeys().registerHotKey(v);
       return true;
     }},
    {"removehotkeynamelist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       // Runs after "hotkeylist", so a hot key named under both keys in one record is registered
       // first and then given to the removal.
       d.hotKeys().removeHotKey(v);
       return true;
     }},
    {"webviewwindow", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const Record* record = recordFor(d, "webviewwindow", v)) {
         d.webViewWindows().handleWebViewWithDictionary(*record);
       }
       return true;
     }},
    {"webviewwindowlist", [](BrindleAppDelegate& d, const ScriptValue& v, const ResultFields&) {
       if (const List* list = listFor(d, "webviewwindowlist", v)) {
         for (const ScriptValue& item : *list) {
           // Each item is checked on its own: one that is not a record is logged, and the windows
           // after it are still handled.
           if (const Record* record = recordFor(d, "webviewwindowlist", item)) {
             d.webViewWindows().handleWebViewWithDictionary(*record);
           }
         }
       }
       return true;
     }},
};

// Where "result" stands in the order: after "didfinishloadforframedelay".
constexpr size_t kResultKeyPosition = 8;

// With the 49 entries of kResultKeys and the three read-along keys this is 52, which leaves 12 of
// the 64 slots free.
constexpr size_t kFieldCount = std::size(kResultKeys) + std::size(kReadAlongKeys);
// values_ is indexed without a bounds check, so a table that outgrows the capacity must fail here
// at build time.
static_assert(kFieldCount <= ResultFields::kCapacity);

// Built on the first call and shared by all later ones. The map is never freed, so it stays usable
// while other static objects are being destroyed, and its keys view string literals that live just
// as long.
const std::unordered_map<std::string_view, size_t>& fieldPositions() {
  static const auto* positions = [] {
    auto* map = new std::unordered_map<std::string_view, size_t>();
    for (size_t i = 0; i < std::size(kResultKeys); ++i) {
      // emplace keeps the first entry for a name, so a name listed twice would leave its second
      // effect without a value forever.
      map->emplace(kResultKeys[i].name, i);
    }
    for (size_t i = 0; i < std::size(kReadAlongKeys); ++i) {
      // Read-along keys follow the table's own slots: with 49 entries, "result" gets 49,
      // "menubaritemlength" 50 and "menubaritemhtmltitlebaseurl" 51.
      map->emplace(kReadAlongKeys[i], std::size(kResultKeys) + i);
    }
    return map;
  }();
  return *positions;
}

ResultFields::ResultFields(const Record& result) {
  const auto& positions = fieldPositions();
  // Reserves the most copies that could be needed. values_ points into this vector, and growing it
  // in the loop would leave those pointers dangling.
  lowered_.reserve(result.size());
  std::string lower;
  for (const auto& [key, value] : result) {
    // Record keys can be something other than text; such keys can't name a table entry and are
    // skipped.
    const auto* text = std::get_if<std::string>(&key);
    if (!text) {
      continue;
    }
    lower = lowercaseString(*text);
    const auto position = positions.find(lower);
    // Unknown keys are dropped without a log line.
    if (position == positions.end()) {
      continue;
    }
    const ScriptValue* field = &value;
    // Only records are copied, since their inner keys need lower-casing. Other values, lists
    // included, are pointed to where they are.
    if (const Record* record = value.recordIf()) {
      field = &lowered_.emplace_back(lowercaseKeyDictionary(*record));
    }
    values_[position->second] = field;
  }
}

// Serves the read-along keys alone: asking for a name from kResultKeys gives null even if the
// record has it. Null also stands for a key the record lacks.
const ScriptValue* ResultFields::find(std::string_view key) const {
  for (size_t i = 0; i < std::size(kReadAlongKeys); ++i) {
    if (kReadAlongKeys[i] == key) {
      return values_[std::size(kResultKeys) + i];
    }
  }
  return nullptr;
}

}  // namespace

// Lists the names in the order in which they take effect, putting "result" in its place although
// it has no table entry.
std::vector<std::string_view> BrindleAppDelegate::resultKeyOrder() {
  std::vector<std::string_view> order;
  for (size_t i = 0; i < std::size(kResultKeys); ++i) {
    // Index 8 is "webviewnavigationaction", so "result" follows "didfinishloadforframedelay" at 7.
    // Adding or removing an entry above it means adjusting the constant too.
    if (i == kResultKeyPosition) {
      order.emplace_back("result");
    }
    order.push_back(kResultKeys[i].name);
  }
  return order;
}

// Applies one handler result. The observer is told first, even when there is no result. A missing
// result, or one that is no record, then changes nothing, and the handler result stored by an
// earlier call stays too.
void BrindleAppDelegate::handleAppleScriptResult(const std::optional<ae::Descriptor>& result) {
  if (resultObserver_) {
    resultObserver_(result);
  }
  if (!result) {
    return;
  }
  std::optional<Record> converted = recordFromDescriptor(*result);
  if (!converted) {
    return;
  }
  // Points into *converted, which therefore has to stay alive and unchanged until the loop is
  // done.
  const ResultFields fields(*converted);
  for (size_t i = 0; i < std::size(kResultKeys); ++i) {
    if (i == kResultKeyPosition) {
      // Set on every pass that gets here, with or without the key. Since "quit" and "init" come
      // later in the table, stopping at them does not skip this step.
      const ScriptValue* value = fields.find("result");
      scriptRunner_->setHandlerResult(value ? std::optional<ScriptValue>(*value) : std::nullopt);
    }
    if (const ScriptValue* value = fields.at(i)) {
      if (!kResultKeys[i].apply(*this, *value, fields)) {
        return;
      }
    }
  }
}

void BrindleAppDelegate::handleAppleEvent_handleResult(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // Hndl never replies
  const ae::Descriptor* parameter = input.event.directParameter();
  // An event without a direct parameter is still passed on as an empty result, so the observer
  // hears of it.
  std::optional<ae::Descriptor> result = parameter ? std::optional<ae::Descriptor>(*parameter) : std::nullopt;
  // The wait is what makes capturing the local result by reference valid.
  platform_.runLoop.runOnMainThreadAndWait([this, &result] { handleAppleScriptResult(result); });
}

}  // namespace quillet
