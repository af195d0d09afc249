// The records that describe the active application and the host itself, the
// held modifiers, the screen list, and the two Info commands that hand the
// records out on request.
#include <iterator>
#include <string>
#include <utility>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/ScreenRecords.h"
#include "Library/FileURL.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

namespace {

/// Sets a text-keyed field. Keys go through std::string: a four-letter
/// literal such as "name" would otherwise also read as a four-character code.
void put(Record& record, std::string key, ScriptValue value) {
  record.set(RecordKey(std::move(key)), std::move(value));
}

/// A text, or missing value when the platform gave none.
ScriptValue textOrMissing(const std::optional<std::string>& text) {
  return text ? ScriptValue(*text) : ScriptValue::missing();
}

ScriptValue coordinate(double value) { return Number::int32(truncatedCoordinate(value)); }

// The vertical position is worked out against the primary screen because Cocoa measures frames
// upward from its bottom edge, while the record counts from the top. Visibility is given as 1 or
// 0, not as a boolean.
Record windowInfoRecord(const std::string& name, const Window& window, const Rect& primaryFrame) {
  const Rect frame = window.frame();
  Record record;
  put(record, "x", coordinate(frame.origin.x));
  put(record, "y", coordinate(topLeftY(primaryFrame, frame)));
  put(record, "width", coordinate(frame.size.width));
  put(record, "height", coordinate(frame.size.height));
  put(record, "visible", Number::int32(window.isVisible() ? 1 : 0));
  put(record, "name", name);
  return record;
}

/// Every text of every "CFBundleURLSchemes" list of every record in the
/// "CFBundleURLTypes" list; entries of any other shape add nothing.
List urlSchemeList(const Record& infoDictionary) {
  List schemes;
  const ScriptValue* types = infoDictionary.find("CFBundleURLTypes");
  const List* typeList = types ? types->listIf() : nullptr;
  if (!typeList) {
    return schemes;
  }
  for (const ScriptValue& type : *typeList) {
    const Record* typeRecord = type.recordIf();
    const ScriptValue* names = typeRecord ? typeRecord->find("CFBundleURLSchemes") : nullptr;
    const List* nameList = names ? names->listIf() : nullptr;
    if (!nameList) {
      continue;
    }
    for (const ScriptValue& scheme : *nameList) {
      // Schemes keep the order of the dictionary, and one that is listed twice appears twice.
      if (scheme.isText()) {
        schemes.push_back(scheme);
      }
    }
  }
  return schemes;
}

// A value that cannot be turned into a descriptor leaves the reply without a direct parameter.
void replyWith(ae::AppleEvent& reply, const ScriptValue& value) {
  if (auto descriptor = descriptorFromScriptValue(value)) {
    reply.setDirectParameter(std::move(*descriptor));
  }
}

}  // namespace

// A null application leaves its fields out altogether, while an application that lacks a text gets
// the key with missing value. The pointer, screen and modifier fields are set in both cases.
Record BrindleAppDelegate::runAppDicWithNSRunningApplication(const RunningApplication* application) {
  Record record;
  if (application) {
    std::optional<std::string> path;
    std::optional<std::string> url;
    std::optional<std::string> fileName;
    std::optional<std::string> fileNameWithoutExtension;
    if (application->bundlePath && !application->bundlePath->empty()) {
      // For "/Applications/Example.app/" the path becomes "/Applications/Example.app", the file
      // name "Example.app" and the name "Example". The slashes must go first, as the other values
      // are derived from this path.
      path = pathWithoutTrailingSlashes(*application->bundlePath);
      // A bundle is a folder, and the platform writes a folder's URL with a
      // closing "/".
      url = fileURLStringFromPath(*path, true);
      fileName = lastPathComponent(*path);
      fileNameWithoutExtension = stringByDeletingPathExtension(*fileName);
    }
    // Without a localized name the bundle's name stands in; with no bundle path either, the field
    // is missing value. A localized name that is present but empty is kept as it is.
    const std::optional<std::string>& localizedName =
        application->localizedName ? application->localizedName : fileNameWithoutExtension;
    put(record, "localizedName", textOrMissing(localizedName));
    put(record, "bundleIdentifier", textOrMissing(application->bundleIdentifier));
    put(record, "processIdentifier", Number::int32(application->processIdentifier));
    put(record, "path", textOrMissing(path));
    put(record, "url", textOrMissing(url));
    put(record, "fileName", textOrMissing(fileName));
    put(record, "fileNameWithoutExtention", textOrMissing(fileNameWithoutExtension));
    put(record, "name", textOrMissing(fileNameWithoutExtension));
  }

  // The pointer is read once, so the cursor and mouse fields of one record agree even while it
  // moves.
  const Point mouse = platform.input.mouseLocation();
  const ScriptValue x = coordinate(mouse.x);
  const ScriptValue y = coordinate(mouse.y);
  put(record, "cursorX", x);
  put(record, "cursorY", y);
  put(record, "mouseX", x);
  put(record, "mouseY", y);
  // The screen list is the copy kept by didChangeScreenParameters, whereas the modifiers are read
  // at this moment.
  put(record, "screenList", allScreenDicArray);
  put(record, "modifierKeyList", getModsArray());
  return record;
}

// Updates one record that lives across calls. The window and menu bar fields are written anew each
// time, the remaining ones on the first call only.
void BrindleAppDelegate::setValueTocurrentAppInfoDic() {
  const Rect primaryFrame = screens.empty() ? Rect{} : screens.front().frame;
  const Window* mainWindow = platform.windows.mainWindow();
  const Window* keyWindow = platform.windows.keyWindow();

  // Both names are reset before the loop because the record still holds those of the last call.
  // They stay missing value when the main or key window is not among the named windows.
  put(currentAppInfoDic, "mainWindowName", ScriptValue::missing());
  put(currentAppInfoDic, "keyWindowName", ScriptValue::missing());

  Record windowRecords;
  List windowNames;
  windowNames.reserve(nameToWindowDic.size());
  for (const auto& [name, window] : nameToWindowDic) {
    // The name is listed before the window is tested, so a name without a window appears in the
    // list but has no record: three names with one empty window give three names and two records.
    windowNames.emplace_back(name);
    if (!window) {
      continue;
    }
    windowRecords.set(RecordKey(name), windowInfoRecord(name, *window, primaryFrame));
    if (window.get() == mainWindow) {
      put(currentAppInfoDic, "mainWindowName", name);
    }
    if (window.get() == keyWindow) {
      put(currentAppInfoDic, "keyWindowName", name);
    }
  }
  put(currentAppInfoDic, "allWebViewWindowRecord", std::move(windowRecords));
  put(currentAppInfoDic, "allWebViewWindowNameList", std::move(windowNames));
  put(currentAppInfoDic, "menuBarItemVisible", Number::int32(statusItem ? 1 : 0));

  // "scriptPath" doubles as the mark that the fixed fields below are filled in. The main script's
  // path is therefore taken at the first call, and a later change to it does not show in the
  // record.
  if (currentAppInfoDic.contains("scriptPath")) {
    return;
  }
  const std::string bundlePath = platform.bundle.bundlePath();
  put(currentAppInfoDic, "scriptPath", mainScriptPath);
  put(currentAppInfoDic, "resourcesFolderPath", platform.bundle.resourcePath() + "/");
  put(currentAppInfoDic, "scriptsFolderPath", bundlePath + "/Contents/Resources/Scripts/");
  put(currentAppInfoDic, "URLSchemeList", urlSchemeList(platform.bundle.infoDictionary()));
  put(currentAppInfoDic, "processorCount", Number::int32(platform.system.processorCount()));
  // A memory size in bytes outgrows a 32-bit integer: 4 GiB is 4294967296, above the limit of
  // 2147483647.
  put(currentAppInfoDic, "physicalMemory", Number::int64(platform.system.physicalMemory()));
}

// The result follows the order of the tables, not the order of pressing: shift held first and
// command second still gives "command", "shift".
List BrindleAppDelegate::getModsArray() {
  struct ModifierName {
    ModifierFlag flag;
    const char* name;
  };
  static constexpr ModifierName kModifierNames[] = {
      {kModifierControl, "control"}, {kModifierCommand, "command"}, {kModifierShift, "shift"},
      {kModifierOption, "option"},   {kModifierFunction, "fn"},     {kModifierCapsLock, "caps"},
  };
  static constexpr const char* kMouseButtonNames[] = {
      "mouseButtonLeft", "mouseButtonRight", "mouseButtonCenter", "mouseButton4",
      "mouseButton5",    "mouseButton6",     "mouseButton7",      "mouseButton8",
  };

  List names;
  const uint32_t flags = platform.input.modifierFlags();
  for (const auto& modifier : kModifierNames) {
    if ((flags & modifier.flag) != 0) {
      names.emplace_back(modifier.name);
    }
  }
  // These two keys have no entry in the flag table above, so their state is asked for key by key.
  if (platform.input.isKeyDown(StateKey::Eisu)) {
    names.emplace_back("eisuu");
  }
  if (platform.input.isKeyDown(StateKey::Kana)) {
    names.emplace_back("kana");
  }
  // The table index is the button number passed to the platform: 0 is the left button and 3 is
  // "mouseButton4". A new name must be added at its own number's place.
  for (int button = 0; button < static_cast<int>(std::size(kMouseButtonNames)); ++button) {
    if (platform.input.isMouseButtonDown(button)) {
      names.emplace_back(kMouseButtonNames[button]);
    }
  }
  return names;
}

void BrindleAppDelegate::didChangeScreenParameters() {
  // The list is built from the stored screens, so they are refreshed first. The namespace
  // qualifier is needed because the member of the same name hides the free function.
  screens = platform.screens.screens();
  allScreenDicArray = quillet::allScreenDicArray(screens);
}

void BrindleAppDelegate::handleAppleEvent_activeAppInfoDic(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)event;  // takes no parameter
  std::optional<RunningApplication> active = activeApplication();
  // With no active application the reply is missing value, not a record holding only the pointer
  // and screen fields.
  replyWith(reply, active ? ScriptValue(runAppDicWithNSRunningApplication(&*active)) : ScriptValue::missing());
}

void BrindleAppDelegate::handleAppleEvent_currentAppInfoDic(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)event;  // takes no parameter
  // The record is brought up to date on request, so the reply shows the windows as they are now.
  setValueTocurrentAppInfoDic();
  replyWith(reply, currentAppInfoDic);
}

std::optional<RunningApplication> BrindleAppDelegate::activeApplication() const {
  return platform.workspace.activeApplication();
}

}  // namespace quillet
