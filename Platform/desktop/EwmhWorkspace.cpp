#include "Platform/desktop/EwmhWorkspace.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <system_error>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Library/PropertyList.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XProperties.h"
#include "Platform/posix/BundleIdentity.h"
#include "Platform/posix/DesktopEntries.h"

namespace quillet::desktop {

namespace fs = std::filesystem;

namespace {

// Bounds on what other clients and processes hand us.
constexpr long kMaxClientWindows = 65536;
constexpr long kMaxTextPropertyLongs = 1024;  // 4 KiB of text
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;
constexpr std::size_t kMaxProcFileBytes = 64 * 1024;
constexpr int kMaxEntryFolderDepth = 8;

const char* const kAtomNames[] = {"_NET_CLIENT_LIST",    "_NET_ACTIVE_WINDOW", "_NET_WM_PID",
                                  "_GTK_APPLICATION_ID", "UTF8_STRING",        "WM_CLIENT_MACHINE"};

// What is selected on the active window: its properties and its end.
constexpr long kActiveWindowEvents = PropertyChangeMask | StructureNotifyMask;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> readLink(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::read_symlink(path, error);
  if (error || target.empty()) {
    return std::nullopt;
  }
  return target.string();
}

/// The executable of a process; the kernel marks a replaced or removed file
/// with " (deleted)", which is not part of its name.
std::optional<std::string> executableOf(pid_t pid) {
  std::optional<std::string> path = readLink("/proc/" + std::to_string(pid) + "/exe");
  constexpr std::string_view kDeleted = " (deleted)";
  if (path && path->size() > kDeleted.size() && path->ends_with(kDeleted)) {
    path->resize(path->size() - kDeleted.size());
  }
  return path;
}

/// Field 22 of /proc/PID/stat: when the process started, in clock ticks since
/// boot. With the pid it names one process for good, as pids are reused.
std::optional<unsigned long long> startTimeOf(pid_t pid) {
  const std::optional<std::string> stat = readRegularFile("/proc/" + std::to_string(pid) + "/stat", kMaxProcFileBytes);
  if (!stat) {
    return std::nullopt;
  }
  // The command name (field 2) may hold spaces and parentheses: count from
  // the last ')'.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) {
      return std::nullopt;
    }
  }
  char* end = nullptr;
  const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
  if (end == field.c_str() || *end != '\0') {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> firstArgumentOf(pid_t pid) {
  // /proc/PID/cmdline is not a regular file in the kernel's eyes (size 0),
  // so it is read as a stream, bounded.
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    return std::nullopt;
  }
  std::string data(kMaxProcFileBytes, '\0');
  const std::size_t count = std::fread(data.data(), 1, data.size(), file);
  std::fclose(file);
  data.resize(count);
  const std::size_t programEnd = data.find('\0');
  if (programEnd == std::string::npos || programEnd + 1 >= data.size()) {
    return std::nullopt;
  }
  const std::size_t argumentEnd = data.find('\0', programEnd + 1);
  std::string argument =
      data.substr(programEnd + 1, argumentEnd == std::string::npos ? std::string::npos : argumentEnd - programEnd - 1);
  if (argument.empty()) {
    return std::nullopt;
  }
  return argument;
}

/// The bundle folder of an executable at Name.app/Contents/MacOS/program.
std::optional<std::string> enclosingBundleOf(const std::string& executable) {
  const fs::path program(executable);
  const fs::path macOS = program.parent_path();
  const fs::path contents = macOS.parent_path();
  const fs::path bundle = contents.parent_path();
  if (macOS.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app" ||
      bundle.stem().empty()) {
    return std::nullopt;
  }
  return bundle.string();
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

std::string programFileName(const char* commandLine) {
  if (commandLine == nullptr) {
    return {};
  }
  gchar** words = nullptr;
  if (!g_shell_parse_argv(commandLine, nullptr, &words, nullptr)) {
    return {};
  }
  std::string program = words[0] != nullptr ? fileNameOf(words[0]) : std::string();
  g_strfreev(words);
  return program;
}

/// A folder's modification time in nanoseconds; -1 when it is missing.
long long folderStamp(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return -1;
  }
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

void readEntryFolder(const fs::path& folder, const std::string& idPrefix, int depth, std::set<std::string>& seenIds,
                     std::vector<DesktopEntryInfo>& entries, std::vector<std::pair<std::string, long long>>& stamps) {
  // Stamped before reading, so a change during the read shows next time.
  stamps.emplace_back(folder.string(), folderStamp(folder.string()));
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return;
  }
  std::vector<fs::directory_entry> children;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) {
      break;
    }
    children.push_back(*it);
  }
  // Directory order is the file system's: sort so the same id is always won
  // by the same file.
  std::sort(children.begin(), children.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& child : children) {
    const std::string name = child.path().filename().string();
    if (child.is_directory(error)) {
      if (depth < kMaxEntryFolderDepth) {
        readEntryFolder(child.path(), idPrefix + name + "-", depth + 1, seenIds, entries, stamps);
      }
      continue;
    }
    if (!name.ends_with(".desktop") || !child.is_regular_file(error)) {
      continue;
    }
    const std::string id = idPrefix + name;
    if (!seenIds.insert(id).second) {
      continue;  // an earlier folder's entry of this id hides this one
    }
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(child.path().c_str());
    if (info == nullptr) {
      continue;  // not an application entry, or unreadable
    }
    if (!g_desktop_app_info_get_is_hidden(info)) {
      DesktopEntryInfo entry;
      entry.id = id;
      entry.path = child.path().string();
      const char* displayName = g_app_info_get_display_name(G_APP_INFO(info));
      entry.name = displayName ? displayName : "";
      if (const char* wmClass = g_desktop_app_info_get_startup_wm_class(info)) {
        entry.startupWMClass = lowered(wmClass);
      }
      entry.execProgram = programFileName(g_app_info_get_commandline(G_APP_INFO(info)));
      gchar* tryExec = g_desktop_app_info_get_string(info, "TryExec");
      entry.tryExecProgram = tryExec ? fileNameOf(tryExec) : "";
      g_free(tryExec);
      entries.push_back(std::move(entry));
    }
    g_object_unref(info);
  }
}

/// A format-8 property of one of `types` as its bytes.
std::optional<std::string> byteProperty(Display* display, Window window, Atom property,
                                        std::initializer_list<Atom> types) {
  if (display == nullptr || window == None || property == None) {
    return std::nullopt;
  }
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  if (XGetWindowProperty(display, window, property, 0, kMaxTextPropertyLongs, False, AnyPropertyType, &actualType,
                         &actualFormat, &count, &after, &data) == Success &&
      data != nullptr && actualFormat == 8 && std::find(types.begin(), types.end(), actualType) != types.end()) {
    text = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return text;
}

std::string localHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

}  // namespace

namespace {

std::vector<DesktopEntryInfo> readEntries(const std::vector<std::string>& folders,
                                          std::vector<std::pair<std::string, long long>>& stamps) {
  std::vector<DesktopEntryInfo> entries;
  std::set<std::string> seenIds;
  for (const std::string& folder : folders) {
    readEntryFolder(fs::path(folder) / "applications", "", 0, seenIds, entries, stamps);
  }
  return entries;
}

}  // namespace

std::vector<DesktopEntryInfo> readDesktopEntries(const std::vector<std::string>& folders) {
  std::vector<std::pair<std::string, long long>> stamps;
  return readEntries(folders, stamps);
}

struct EwmhWorkspace::WindowFacts {
  Window window = None;
  /// 0 when the window names no process of this machine.
  pid_t pid = 0;
  std::string wmClassInstance;
  std::string wmClassClass;
  std::string applicationId;
};

struct EwmhWorkspaceSignals {
  static void appInfoChanged(GAppInfoMonitor*, gpointer self) {
    static_cast<EwmhWorkspace*>(self)->entriesStale_ = true;
  }
  static gboolean entryFoldersChanged(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<EwmhWorkspace*>(data);
    if (self->entryWatch_.changed()) {
      self->entriesStale_ = true;
    }
    return G_SOURCE_CONTINUE;
  }
};

EwmhWorkspace::EwmhWorkspace(XConnection* connection, SystemLog& log, RunningApplication current,
                             std::string quilletExecutable)
    : connection_(connection),
      display_(connection != nullptr ? connection->display() : nullptr),
      log_(log),
      current_(std::move(current)),
      quilletExecutable_(std::move(quilletExecutable)),
      ownPid_(getpid()),
      ownUid_(getuid()) {
  if (display_ != nullptr) {
    constexpr int kCount = static_cast<int>(std::size(kAtomNames));
    Atom atoms[kCount] = {};
    // One round trip for all of them.
    XInternAtoms(display_, const_cast<char**>(kAtomNames), kCount, False, atoms);
    for (int i = 0; i < kCount; ++i) {
      atoms_[kAtomNames[i]] = atoms[i];
    }
    listener_ = connection_->addListener([this](const XEvent& event) { onEvent(event); });
    // Selected before the first read, so no change after it goes unseen.
    connection_->selectInput(DefaultRootWindow(display_), PropertyChangeMask);
  }
  // GIO tells when the applications of its own folders change.
  appInfoMonitor_ = g_app_info_monitor_get();
  if (appInfoMonitor_ != nullptr) {
    g_signal_connect(appInfoMonitor_, "changed", G_CALLBACK(EwmhWorkspaceSignals::appInfoChanged), this);
  }
  // The watch is drained on the loop too, so the kernel's queue stays short.
  if (entryWatch_.fd() >= 0) {
    entryWatchSource_ = g_unix_fd_add(entryWatch_.fd(), G_IO_IN, EwmhWorkspaceSignals::entryFoldersChanged, this);
  }
}

EwmhWorkspace::~EwmhWorkspace() {
  if (entryWatchSource_ != 0) {
    g_source_remove(entryWatchSource_);
  }
  if (appInfoMonitor_ != nullptr) {
    g_signal_handlers_disconnect_by_data(appInfoMonitor_, this);
    g_object_unref(appInfoMonitor_);
  }
  if (connection_ != nullptr) {
    connection_->removeListener(listener_);
    connection_->deselectInput(DefaultRootWindow(display_), PropertyChangeMask);
    if (watchedWindow_ != None) {
      connection_->deselectInput(watchedWindow_, kActiveWindowEvents);
    }
  }
}

void EwmhWorkspace::onEvent(const XEvent& event) {
  if (event.type == PropertyNotify) {
    const XPropertyEvent& property = event.xproperty;
    if (property.window == DefaultRootWindow(display_)) {
      if (property.atom == atoms_.at("_NET_ACTIVE_WINDOW")) {
        activeKnown_ = false;
      }
    } else if (property.window == watchedWindow_ &&
               (property.atom == atoms_.at("_NET_WM_PID") || property.atom == XA_WM_CLASS ||
                property.atom == atoms_.at("_GTK_APPLICATION_ID") || property.atom == atoms_.at("WM_CLIENT_MACHINE"))) {
      activeKnown_ = false;
    }
    // The list reads a window's facts once; a change reads them again.
    if (property.window != DefaultRootWindow(display_)) {
      windows_.erase(property.window);
    }
  } else if (event.type == DestroyNotify && event.xdestroywindow.window == watchedWindow_) {
    activeKnown_ = false;
    windows_.erase(watchedWindow_);
    connection_->deselectInput(watchedWindow_, kActiveWindowEvents);
    watchedWindow_ = None;
  }
}

std::optional<std::string> EwmhWorkspace::fullPathForApplication(const std::string& name) const {
  return desktopEntryPathForApplication(name);
}

pid_t EwmhWorkspace::activeProcess(unsigned long* activeWindow) const {
  refreshActive();
  *activeWindow = activeWindow_;
  return activePid_;
}

void EwmhWorkspace::refreshActive() const {
  if (connection_ == nullptr) {
    return;
  }
  // What the server already sent, without a round trip.
  connection_->dispatchPending();
  // Entries are read again when they changed; the active application named
  // from them then too.
  if (refreshEntries()) {
    activeKnown_ = false;
  }
  if (!activeKnown_) {
    readActive();
  }
}

void EwmhWorkspace::readActive() const {
  activeKnown_ = true;
  activePid_ = 0;
  activeApplication_.reset();
  const std::vector<unsigned long> active =
      longProperty(display_, DefaultRootWindow(display_), atoms_.at("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
  activeWindow_ = active.empty() ? None : active.front();
  if (activeWindow_ != watchedWindow_) {
    if (watchedWindow_ != None) {
      connection_->deselectInput(watchedWindow_, kActiveWindowEvents);
    }
    watchedWindow_ = activeWindow_;
    // Before its properties are read, so a change after the read is seen. A
    // window already gone fails here (an error the connection ignores) and
    // in the reads, which then find nothing: window managers leave the
    // property naming a window that has since been destroyed.
    if (watchedWindow_ != None) {
      connection_->selectInput(watchedWindow_, kActiveWindowEvents);
    }
  }
  if (activeWindow_ == None) {
    return;
  }
  activePid_ = processOf(activeWindow_);
  std::optional<RunningApplication> application;
  if (activePid_ > 0 && activePid_ == ownPid_) {
    application = current_;
  } else if (activePid_ > 0) {
    application = quilletHost(activePid_);
  }
  if (!application) {
    const WindowFacts facts = readFacts(activeWindow_);
    // As in the list: a window with neither process nor class stands for no application.
    if (facts.pid <= 0 && facts.wmClassClass.empty() && facts.wmClassInstance.empty()) {
      return;
    }
    application = applicationOfWindow(facts);
  }
  application->active = true;
  activeApplication_ = std::move(application);
}

pid_t EwmhWorkspace::processOf(unsigned long window) const {
  const std::vector<unsigned long> pid = longProperty(display_, window, atoms_.at("_NET_WM_PID"), XA_CARDINAL, 1);
  if (pid.empty() || pid.front() == 0 || pid.front() > 0x7fffffff) {
    return 0;
  }
  // A window shown from another machine names a process of that machine.
  if (const std::optional<std::string> machine =
          byteProperty(display_, window, atoms_.at("WM_CLIENT_MACHINE"), {XA_STRING, atoms_.at("UTF8_STRING")})) {
    static const std::string host = localHostName();
    const std::string name(machine->c_str());
    if (!name.empty() && !host.empty() && name != host) {
      return 0;
    }
  }
  return static_cast<pid_t>(pid.front());
}

const EwmhWorkspace::WindowFacts& EwmhWorkspace::factsOf(unsigned long window) const {
  auto known = windows_.find(window);
  if (known == windows_.end()) {
    known = windows_.emplace(window, readFacts(window)).first;
  }
  return known->second;
}

EwmhWorkspace::WindowFacts EwmhWorkspace::readFacts(unsigned long window) const {
  WindowFacts facts;
  facts.window = window;
  facts.pid = processOf(window);
  if (const std::optional<std::string> wmClass = byteProperty(display_, window, XA_WM_CLASS, {XA_STRING})) {
    // "instance\0class\0"
    const std::size_t split = wmClass->find('\0');
    facts.wmClassInstance = wmClass->substr(0, split);
    if (split != std::string::npos) {
      const std::string rest = wmClass->substr(split + 1);
      facts.wmClassClass = rest.substr(0, rest.find('\0'));
    }
  }
  if (const std::optional<std::string> id =
          byteProperty(display_, window, atoms_.at("_GTK_APPLICATION_ID"), {atoms_.at("UTF8_STRING"), XA_STRING})) {
    facts.applicationId = id->substr(0, id->find('\0'));
  }
  return facts;
}

bool EwmhWorkspace::folderVariablesChanged() const {
  static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"};
  static_assert(std::size(kNames) == std::tuple_size_v<decltype(folderVariables_)>);
  bool changed = !folderVariablesRead_;
  folderVariablesRead_ = true;
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const char* value = std::getenv(kNames[i]);
    std::optional<std::string>& kept = folderVariables_[i];
    if (value == nullptr ? kept.has_value() : !kept || *kept != value) {
      changed = true;
      kept = value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }
  }
  return changed;
}

bool EwmhWorkspace::refreshEntries() const {
  // The folders are worked out again only when a variable they come from
  // changed: a call that finds nothing changed allocates nothing here.
  std::optional<std::vector<std::string>> folders;
  if (folderVariablesChanged() || entriesStale_) {
    folders.emplace(1, xdgDataHome());
    for (const std::string& folder : xdgDataDirs()) {
      folders->push_back(folder);
    }
  }
  bool changed = entriesStale_ || (folders && *folders != entryFolders_);
  // One non-blocking read of the watch, so a change made just before this
  // call is not missed while the loop has not run.
  if (!changed && entryWatch_.changed()) {
    changed = true;
  }
  // Where inotify could not watch every folder: an entry added, removed or
  // renamed changes its folder's time, checked here with a few stats.
  for (std::size_t i = 0; !changed && !entryWatchComplete_ && i < entryStamps_.size(); ++i) {
    changed = folderStamp(entryStamps_[i].first) != entryStamps_[i].second;
  }
  if (!changed) {
    return false;
  }
  entriesStale_ = false;
  if (folders) {
    entryFolders_ = std::move(*folders);
  }
  entryStamps_.clear();
  entries_ = readEntries(entryFolders_, entryStamps_);
  matches_.clear();
  activeKnown_ = false;
  watchEntryFolders();
  return true;
}

void EwmhWorkspace::watchEntryFolders() const {
  std::vector<std::string> watched;
  watched.reserve(entryStamps_.size());
  for (const auto& [folder, stamp] : entryStamps_) {
    watched.push_back(folder);
  }
  entryWatchComplete_ = entryWatch_.watch(watched);
  // A change between the read and the watch shows in the folders' times.
  for (const auto& [folder, stamp] : entryStamps_) {
    if (folderStamp(folder) != stamp) {
      entriesStale_ = true;
    }
  }
}

const DesktopEntryInfo* EwmhWorkspace::matchEntry(const WindowFacts& facts,
                                                  const std::optional<std::string>& executable) const {
  refreshEntries();
  const std::string program = executable ? fileNameOf(*executable) : std::string();
  std::string key = facts.applicationId;
  for (const std::string* part : {&facts.wmClassClass, &facts.wmClassInstance, &program}) {
    key += '\n';
    key += *part;
  }
  if (auto known = matches_.find(key); known != matches_.end()) {
    return known->second < 0 ? nullptr : &entries_[static_cast<std::size_t>(known->second)];
  }
  const DesktopEntryInfo* entry = findEntry(facts, program);
  matches_.emplace(std::move(key), entry == nullptr ? -1L : static_cast<long>(entry - entries_.data()));
  return entry;
}

const DesktopEntryInfo* EwmhWorkspace::findEntry(const WindowFacts& facts, const std::string& program) const {
  const auto byId = [this](const std::string& name) -> const DesktopEntryInfo* {
    if (name.empty()) {
      return nullptr;
    }
    const std::string id = lowered(name) + ".desktop";
    for (const DesktopEntryInfo& entry : entries_) {
      if (lowered(entry.id) == id) {
        return &entry;
      }
    }
    return nullptr;
  };
  const auto byWMClass = [this](const std::string& name) -> const DesktopEntryInfo* {
    if (name.empty()) {
      return nullptr;
    }
    const std::string wanted = lowered(name);
    for (const DesktopEntryInfo& entry : entries_) {
      if (entry.startupWMClass == wanted) {
        return &entry;
      }
    }
    return nullptr;
  };
  if (const DesktopEntryInfo* entry = byId(facts.applicationId)) {
    return entry;
  }
  // StartupWMClass says outright which windows are the entry's, so it goes
  // before a desktop id that only happens to equal the class.
  for (const std::string* name : {&facts.wmClassClass, &facts.wmClassInstance}) {
    if (const DesktopEntryInfo* entry = byWMClass(*name)) {
      return entry;
    }
  }
  for (const std::string* name : {&facts.wmClassClass, &facts.wmClassInstance}) {
    if (const DesktopEntryInfo* entry = byId(*name)) {
      return entry;
    }
  }
  if (!program.empty()) {
    for (const DesktopEntryInfo& entry : entries_) {
      if (entry.execProgram == program || entry.tryExecProgram == program) {
        return &entry;
      }
    }
  }
  return nullptr;
}

RunningApplication EwmhWorkspace::applicationOfWindow(const WindowFacts& facts) const {
  RunningApplication application;
  application.processIdentifier = facts.pid;
  const std::optional<std::string> executable = facts.pid > 0 ? executableOf(facts.pid) : std::nullopt;
  if (const DesktopEntryInfo* entry = matchEntry(facts, executable)) {
    if (!entry->name.empty()) {
      application.localizedName = entry->name;
    }
    application.bundleIdentifier = entry->id.substr(0, entry->id.size() - std::string_view(".desktop").size());
    application.bundlePath = entry->path;
  } else {
    application.bundlePath = executable;
  }
  if (!application.localizedName) {
    if (!facts.wmClassClass.empty()) {
      application.localizedName = facts.wmClassClass;
    } else if (executable) {
      application.localizedName = fileNameOf(*executable);
    }
  }
  return application;
}

std::optional<RunningApplication> EwmhWorkspace::describeHost(pid_t pid) const {
  const std::optional<std::string> executable = executableOf(pid);
  if (!executable) {
    return std::nullopt;
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat running {};
  struct stat quillet {};
  const bool isQuillet = !quilletExecutable_.empty() && stat((proc + "/exe").c_str(), &running) == 0 &&
                         stat(quilletExecutable_.c_str(), &quillet) == 0 && running.st_dev == quillet.st_dev &&
                         running.st_ino == quillet.st_ino;
  const std::optional<std::string> enclosing = enclosingBundleOf(*executable);
  if (!isQuillet && !enclosing) {
    return std::nullopt;
  }
  // As the quillet program itself does: the bundle named first on its
  // command line, else the bundle the program sits in.
  std::optional<std::string> bundle;
  if (const std::optional<std::string> argument = firstArgumentOf(pid)) {
    fs::path path(*argument);
    if (path.is_relative()) {
      const std::optional<std::string> cwd = readLink(proc + "/cwd");
      path = cwd ? fs::path(*cwd) / path : fs::path();
    }
    if (!path.empty()) {
      bundle = withoutTrailingSlashes(path.lexically_normal().string());
    }
  }
  if (!bundle) {
    bundle = enclosing;
  }
  if (!bundle) {
    return std::nullopt;  // a quillet started without a bundle only prints its usage
  }
  Record info;
  const std::string infoPath = *bundle + "/Contents/Info.plist";
  struct stat infoFile {};
  if (stat(infoPath.c_str(), &infoFile) == 0 && S_ISREG(infoFile.st_mode) &&
      static_cast<std::size_t>(infoFile.st_size) <= kMaxInfoPlistBytes) {
    if (std::optional<ScriptValue> plist = propertyListFromFile(infoPath)) {
      if (const Record* record = plist->recordIf()) {
        info = *record;
      }
    }
  }
  return runningApplicationOfBundle(*bundle, info, static_cast<int32_t>(pid));
}

std::optional<RunningApplication> EwmhWorkspace::quilletHost(pid_t pid) const {
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat process {};
  if (stat(proc.c_str(), &process) != 0 || process.st_uid != ownUid_) {
    return std::nullopt;
  }
  const std::optional<unsigned long long> startTime = startTimeOf(pid);
  if (!startTime) {
    return std::nullopt;
  }
  auto cached = hosts_.find(pid);
  if (cached != hosts_.end() && cached->second.startTime == *startTime && cached->second.application) {
    return cached->second.application;
  }
  // Not cached as a host: a process that was not one may have since
  // executed the quillet program (same pid, same start time), so only hosts
  // are taken from the cache.
  HostEntry entry{*startTime, describeHost(pid)};
  if (!entry.application) {
    hosts_.erase(pid);
    return std::nullopt;
  }
  hosts_[pid] = entry;
  return entry.application;
}

std::vector<RunningApplication> EwmhWorkspace::runningApplications() const {
  std::vector<RunningApplication> applications;
  std::map<pid_t, std::size_t> byPid;
  std::map<std::string, std::size_t> byClass;
  std::optional<std::size_t> activeIndex;
  unsigned long activeWindow = None;
  const pid_t activePid = activeProcess(&activeWindow);

  if (display_ != nullptr) {
    const std::vector<unsigned long> clients = longProperty(
        display_, DefaultRootWindow(display_), atoms_.at("_NET_CLIENT_LIST"), XA_WINDOW, kMaxClientWindows);
    if (clients.empty() && !loggedNoClientList_) {
      loggedNoClientList_ = true;
      log_.write(
          "No window manager lists the windows (_NET_CLIENT_LIST): the running applications are only the "
          "Quillet hosts");
    }
    // Forget the windows that went away.
    std::erase_if(windows_, [&clients](const auto& item) {
      return std::find(clients.begin(), clients.end(), item.first) == clients.end();
    });
    for (unsigned long window : clients) {
      const WindowFacts facts = factsOf(window);
      std::optional<std::size_t> index;
      if (facts.pid > 0) {
        if (auto known = byPid.find(facts.pid); known != byPid.end()) {
          index = known->second;
        } else {
          RunningApplication application;
          if (facts.pid == ownPid_) {
            application = current_;
          } else if (std::optional<RunningApplication> host = quilletHost(facts.pid)) {
            application = *host;
          } else {
            application = applicationOfWindow(facts);
          }
          index = applications.size();
          byPid[facts.pid] = *index;
          applications.push_back(std::move(application));
        }
      } else if (!facts.wmClassClass.empty() || !facts.wmClassInstance.empty()) {
        const std::string key = facts.wmClassInstance + '\n' + facts.wmClassClass;
        if (auto known = byClass.find(key); known != byClass.end()) {
          index = known->second;
        } else {
          index = applications.size();
          byClass[key] = *index;
          applications.push_back(applicationOfWindow(facts));
        }
      }
      // A window with neither pid nor class tells nothing of its application.
      if (index && !activeIndex && activeWindow != None &&
          (window == activeWindow || (facts.pid > 0 && facts.pid == activePid))) {
        activeIndex = index;
      }
    }
  }

  // Hosts without a window are not in the client list.
  std::set<pid_t> seen;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* item = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(item->d_name, &end, 10);
      if (end == item->d_name || *end != '\0' || pid <= 0 || pid > 0x7fffffff) {
        continue;
      }
      const auto processId = static_cast<pid_t>(pid);
      seen.insert(processId);
      if (processId == ownPid_ || byPid.contains(processId)) {
        continue;
      }
      if (std::optional<RunningApplication> host = quilletHost(processId)) {
        byPid[processId] = applications.size();
        applications.push_back(std::move(*host));
      }
    }
    closedir(proc);
  }
  std::erase_if(hosts_, [&seen](const auto& item) { return !seen.contains(item.first); });

  if (!byPid.contains(ownPid_)) {
    byPid[ownPid_] = applications.size();
    applications.push_back(current_);
  }
  if (!activeIndex && activePid > 0) {
    if (auto known = byPid.find(activePid); known != byPid.end()) {
      activeIndex = known->second;
    }
  }
  for (std::size_t i = 0; i < applications.size(); ++i) {
    applications[i].active = activeIndex && *activeIndex == i;
  }
  return applications;
}

std::optional<RunningApplication> EwmhWorkspace::activeApplication() const {
  refreshActive();
  return activeApplication_;
}

RunningApplication EwmhWorkspace::currentApplication() const {
  RunningApplication application = current_;
  unsigned long activeWindow = None;
  application.active = activeProcess(&activeWindow) == ownPid_;
  return application;
}

}  // namespace quillet::desktop
