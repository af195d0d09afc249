/*
 * Builds the records that scripts receive about the active application and the host. Handler
 * arguments come from makeArgv or makeTrailingRecords, and direct requests are answered by the two
 * event handlers. Whatever hands out the host record first runs setValueTocurrentAppInfoDic, which
 * compares the current windows, primary screen and status item with the last ones and rebuilds
 * only on a difference. The host's own application fields exist only after resetCurrentAppInfoDic,
 * and the screen list is empty until didChangeScreenParameters has run.
 */
#include "Brindle/InfoRecords.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "Brindle/ScreenRecords.h"
#include "Brindle/ScriptRunner.h"
#include "Brindle/StatusItemController.h"
#include "Library/FileURL.h"
#include "Platform/Bundle.h"
#include "Platform/InputState.h"
#include "Platform/SystemInfo.h"
#include "Platform/Windows.h"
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

// y is worked out against the primary screen's frame, so it can change although the window did not
// move; this is why HostRecordInputs also compares primaryFrame.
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
      if (scheme.isText()) {
        schemes.push_back(scheme);
      }
    }
  }
  return schemes;
}

void replyWith(ae::AppleEvent& reply, const ScriptValue& value) {
  if (auto descriptor = descriptorFromScriptValue(value)) {
    reply.setDirectParameter(std::move(*descriptor));
  }
}

}  // namespace

InfoRecords::InfoRecords(Workspace& workspace, ScreenList& screens, InputState& input, Bundle& bundle,
                         SystemInfo& system, WindowSystem& windows, const ScriptRunner& scriptRunner,
                         const StatusItemController& statusItems)
    : workspace_(workspace),
      screenList_(screens),
      input_(input),
      bundle_(bundle),
      system_(system),
      windows_(windows),
      scriptRunner_(scriptRunner),
      statusItems_(statusItems) {}

// Replacing the whole record also drops the fields that refreshHostRecord adds. Clearing
// hostRecordInputs_ makes the next setValueTocurrentAppInfoDic write them again; otherwise the
// comparison could find nothing changed and leave the record without them.
void InfoRecords::resetCurrentAppInfoDic() {
  RunningApplication self = workspace_.currentApplication();
  currentAppInfoDic_ = runAppDicWithNSRunningApplication(&self);
  hostRecordInputs_.reset();
  publishHostRecord();
}

void InfoRecords::publishHostRecord() {
  hostRecordValue_ = ScriptValue(currentAppInfoDic_);
  ++hostRecordVersion_;
}

// Three given arguments become five, with the active application's record at index 3 and the host
// record at index 4. With no active application the record at index 3 still exists and holds just
// the mouse, screen and modifier fields, so positions do not shift.
List InfoRecords::makeArgv(List given) {
  List argv = std::move(given);
  argv.reserve(argv.size() + 2);
  std::optional<RunningApplication> active = activeApplication();
  argv.emplace_back(runAppDicWithNSRunningApplication(active ? &*active : nullptr));
  setValueTocurrentAppInfoDic();
  argv.push_back(hostRecordValue_);
  return argv;
}

// Duplicate names are accepted and each gets its own entry. The generation has to rise because
// HostRecordInputs compares windows by pointer and state but does not hold their names.
void InfoRecords::addWindow(std::string name, std::shared_ptr<const Window> window) {
  nameToWindowDic_.emplace_back(std::move(name), std::move(window));
  ++windowListGeneration_;
}

void InfoRecords::removeWindow(std::string_view name) {
  for (auto entry = nameToWindowDic_.begin(); entry != nameToWindowDic_.end(); ++entry) {
    if (entry->first == name) {
      // Erasing invalidates the iterator, so the loop ends at once. An unknown name leaves the
      // generation alone.
      nameToWindowDic_.erase(entry);
      ++windowListGeneration_;
      return;
    }
  }
}

void InfoRecords::removeAllWindows() {
  nameToWindowDic_.clear();
  ++windowListGeneration_;
}

// Assigns every field, so the caller may pass in contents left over from a swap or move, and the
// buffer of inputs.windows can be reused.
void InfoRecords::readHostRecordInputs(HostRecordInputs& inputs) const {
  inputs.windowListGeneration = windowListGeneration_;
  inputs.primaryFrame = screens_.empty() ? Rect{} : screens_.front().frame;
  inputs.mainWindow = windows_.mainWindow();
  inputs.keyWindow = windows_.keyWindow();
  inputs.statusItem = statusItems_.statusItem() != nullptr;
  inputs.windows.clear();
  for (const auto& [name, window] : nameToWindowDic_) {
    if (window) {
      inputs.windows.push_back({window.get(), window->frame(), window->isVisible()});
    } else {
      inputs.windows.push_back({});
    }
  }
}

namespace {

/// The fields of an application's record that come from the application.
void putApplicationFields(Record& record, const RunningApplication& application) {
  // Without a bundle path these stay empty and are written as missing value, so the keys are the
  // same for each application. For "/Applications/Foo.app/" the path becomes
  // "/Applications/Foo.app", fileName "Foo.app" and fileNameWithoutExtension "Foo".
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<std::string> fileName;
  std::optional<std::string> fileNameWithoutExtension;
  if (application.bundlePath && !application.bundlePath->empty()) {
    path = pathWithoutTrailingSlashes(*application.bundlePath);
    // A bundle is a folder, and the platform writes a folder's URL with a
    // closing "/".
    url = fileURLStringFromPath(*path, true);
    fileName = lastPathComponent(*path);
    fileNameWithoutExtension = stringByDeletingPathExtension(*fileName);
  }
  const std::optional<std::string>& localizedName =
      application.localizedName ? application.localizedName : fileNameWithoutExtension;
  put(record, "localizedName", textOrMissing(localizedName));
  put(record, "bundleIdentifier", textOrMissing(application.bundleIdentifier));
  put(record, "processIdentifier", Number::int32(application.processIdentifier));
  put(record, "path", textOrMissing(path));
  put(record, "url", textOrMissing(url));
  put(record, "fileName", textOrMissing(fileName));
  put(record, "fileNameWithoutExtention", textOrMissing(fileNameWithoutExtension));
  put(record, "name", textOrMissing(fileNameWithoutExtension));
}

// Decides whether applicationPart may reuse a record. The four fields compared are the ones
// putApplicationFields reads; a further field read there has to be compared here too, or a kept
// record would go on showing its old value. Comparing more than the process identifier also helps
// when the system reuses an identifier.
bool sameApplication(const std::optional<RunningApplication>& a, const std::optional<RunningApplication>& b) {
  if (!a || !b) {
    return a.has_value() == b.has_value();
  }
  return a->processIdentifier == b->processIdentifier && a->localizedName == b->localizedName &&
         a->bundleIdentifier == b->bundleIdentifier && a->bundlePath == b->bundlePath;
}

/// Applications whose shared parts are kept.
constexpr size_t kKeptApplicationParts = 16;

}  // namespace

Record InfoRecords::runAppDicWithNSRunningApplication(const RunningApplication* application) {
  Record record;
  if (application) {
    putApplicationFields(record, *application);
  }

  // One reading of the mouse serves both pairs, so cursorX and mouseX cannot differ within a
  // record. makeTrailingRecords writes the same six fields in the same order, so a change here has
  // to be made there as well.
  const Point mouse = input_.mouseLocation();
  const ScriptValue x = coordinate(mouse.x);
  const ScriptValue y = coordinate(mouse.y);
  put(record, "cursorX", x);
  put(record, "cursorY", y);
  put(record, "mouseX", x);
  put(record, "mouseY", y);
  put(record, "screenList", allScreenDicArray_);
  put(record, "modifierKeyList", getModsArray());
  return record;
}

// The result refers into applicationParts_, so it holds only until the next call, which may move
// or drop entries.
const ScriptValue& InfoRecords::applicationPart(const std::optional<RunningApplication>& application) {
  for (auto part = applicationParts_.begin(); part != applicationParts_.end(); ++part) {
    if (sameApplication(part->application, application)) {
      // Moves the match to the end, where the latest belongs: with A, B, C kept, a match on A
      // leaves B, C, A.
      if (part + 1 != applicationParts_.end()) {
        std::rotate(part, part + 1, applicationParts_.end());
      }
      return applicationParts_.back().shared;
    }
  }
  Record shared;
  if (application) {
    putApplicationFields(shared, *application);
  }
  // The front entry has gone unused for longest. With 16 kept, it goes before the new one is
  // added.
  if (applicationParts_.size() >= kKeptApplicationParts) {
    applicationParts_.erase(applicationParts_.begin());
  }
  applicationParts_.push_back({application, ScriptValue(std::move(shared))});
  return applicationParts_.back().shared;
}

const ScriptValue& InfoRecords::modifierListValue() {
  List held = getModsArray();
  // An equal list leaves the old value in place, so its identity lasts while the same keys and
  // buttons are held. The dereference relies on modifierList_ holding a list from its initializer
  // on.
  if (held != *modifierList_.listIf()) {
    modifierList_ = ScriptValue(std::move(held));
  }
  return modifierList_;
}

std::vector<LayeredRecord> InfoRecords::makeTrailingRecords() {
  std::vector<LayeredRecord> records(2);
  records[0].shared = applicationPart(activeApplication());
  const Point mouse = input_.mouseLocation();
  const ScriptValue x = coordinate(mouse.x);
  const ScriptValue y = coordinate(mouse.y);
  // In the order of runAppDicWithNSRunningApplication, after the shared fields.
  records[0].own = Record{{std::string("cursorX"), x},
                          {std::string("cursorY"), y},
                          {std::string("mouseX"), x},
                          {std::string("mouseY"), y},
                          {std::string("screenList"), allScreenDicArray_},
                          {std::string("modifierKeyList"), modifierListValue()}};
  // The refresh may replace hostRecordValue_, so it has to come before the value is read.
  setValueTocurrentAppInfoDic();
  records[1].shared = hostRecordValue_;
  return records;
}

void InfoRecords::setValueTocurrentAppInfoDic() {
  readHostRecordInputs(scratchInputs_);
  if (hostRecordInputs_ && *hostRecordInputs_ == scratchInputs_) {
    return;
  }
  if (hostRecordInputs_) {
    // Swapping hands the old window buffer to scratchInputs_ for the next reading.
    std::swap(*hostRecordInputs_, scratchInputs_);
  } else {
    hostRecordInputs_ = std::move(scratchInputs_);
  }
  refreshHostRecord();
  publishHostRecord();
}

// The application, mouse, screen and modifier fields are not rewritten here; they remain as the
// last reset made them.
void InfoRecords::refreshHostRecord() {
  const Rect primaryFrame = screens_.empty() ? Rect{} : screens_.front().frame;
  const Window* mainWindow = windows_.mainWindow();
  const Window* keyWindow = windows_.keyWindow();

  // Both are cleared first because the loop sets them only for a window in the table; otherwise a
  // name from an earlier refresh would remain after its window lost that role.
  put(currentAppInfoDic_, "mainWindowName", ScriptValue::missing());
  put(currentAppInfoDic_, "keyWindowName", ScriptValue::missing());

  Record windowRecords;
  List windowNames;
  windowNames.reserve(nameToWindowDic_.size());
  for (const auto& [name, window] : nameToWindowDic_) {
    // An entry without a window is still listed by name but gets no record in
    // allWebViewWindowRecord.
    windowNames.emplace_back(name);
    if (!window) {
      continue;
    }
    windowRecords.set(RecordKey(name), windowInfoRecord(name, *window, primaryFrame));
    if (window.get() == mainWindow) {
      put(currentAppInfoDic_, "mainWindowName", name);
    }
    if (window.get() == keyWindow) {
      put(currentAppInfoDic_, "keyWindowName", name);
    }
  }
  put(currentAppInfoDic_, "allWebViewWindowRecord", std::move(windowRecords));
  put(currentAppInfoDic_, "allWebViewWindowNameList", std::move(windowNames));
  put(currentAppInfoDic_, "menuBarItemVisible", Number::int32(statusItems_.statusItem() ? 1 : 0));

  // The fields below are written once after each reset, and scriptPath marks that this was done.
  // Anything that has to follow later changes belongs above this check.
  if (currentAppInfoDic_.contains("scriptPath")) {
    return;
  }
  const std::string bundlePath = bundle_.bundlePath();
  put(currentAppInfoDic_, "scriptPath", scriptRunner_.mainScriptPath());
  put(currentAppInfoDic_, "resourcesFolderPath", bundle_.resourcePath() + "/");
  put(currentAppInfoDic_, "scriptsFolderPath", bundlePath + "/Contents/Resources/Scripts/");
  put(currentAppInfoDic_, "URLSchemeList", urlSchemeList(bundle_.infoDictionary()));
  put(currentAppInfoDic_, "processorCount", Number::int32(system_.processorCount()));
  put(currentAppInfoDic_, "physicalMemory", Number::int64(system_.physicalMemory()));
}

// The order comes from the tables and not from the order of pressing: command, shift and the left
// button held give "command", "shift", "mouseButtonLeft". modifierListValue depends on this, since
// its comparison would otherwise report a change while the same keys are held.
List InfoRecords::getModsArray() {
  struct ModifierName {
    ModifierFlag flag;
    const char* name;
  };
  static constexpr ModifierName kModifierNames[] = {
      {kModifierControl, "control"}, {kModifierCommand, "command"}, {kModifierShift, "shift"},
      {kModifierOption, "option"},   {kModifierFunction, "fn"},     {kModifierCapsLock, "caps"},
  };
  // The index is the button number asked for, counted from 0, so number 3 is reported as
  // "mouseButton4".
  static constexpr const char* kMouseButtonNames[] = {
      "mouseButtonLeft", "mouseButtonRight", "mouseButtonCenter", "mouseButton4",
      "mouseButton5",    "mouseButton6",     "mouseButton7",      "mouseButton8",
  };

  List names;
  const uint32_t flags = input_.modifierFlags();
  for (const auto& modifier : kModifierNames) {
    if ((flags & modifier.flag) != 0) {
      names.emplace_back(modifier.name);
    }
  }
  if (input_.isKeyDown(StateKey::Eisu)) {
    names.emplace_back("eisuu");
  }
  if (input_.isKeyDown(StateKey::Kana)) {
    names.emplace_back("kana");
  }
  for (int button = 0; button < static_cast<int>(std::size(kMouseButtonNames)); ++button) {
    if (input_.isMouseButtonDown(button)) {
      names.emplace_back(kMouseButtonNames[button]);
    }
  }
  return names;
}

void InfoRecords::didChangeScreenParameters() {
  // The host record is not touched here; a changed primary frame is noticed at its next refresh.
  screens_ = screenList_.screens();
  // The qualifier is needed because the member function of the same name hides the free one.
  allScreenDicArray_ = ScriptValue(quillet::allScreenDicArray(screens_));
}

void InfoRecords::handleAppleEvent_activeAppInfoDic(CommandInput& input, ae::AppleEvent& reply) {
  (void)input;  // takes no parameter
  std::optional<RunningApplication> active = activeApplication();
  // Without an active application the answer is missing value, whereas makeArgv passes a record
  // with the remaining fields.
  replyWith(reply, active ? ScriptValue(runAppDicWithNSRunningApplication(&*active)) : ScriptValue::missing());
}

void InfoRecords::handleAppleEvent_currentAppInfoDic(CommandInput& input, ae::AppleEvent& reply) {
  (void)input;  // takes no parameter
  setValueTocurrentAppInfoDic();
  replyWith(reply, currentAppInfoDic_);
}

std::optional<RunningApplication> InfoRecords::activeApplication() const { return workspace_.activeApplication(); }

}  // namespace quillet
