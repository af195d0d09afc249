#include "Platform/posix/DesktopEntries.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace quillet {

namespace {

constexpr const char* kDesktopEntryGroup = "Desktop Entry";
constexpr const char* kDesktopSuffix = ".desktop";
// Real entries are a few kilobytes even with every translation; anything far
// larger is not worth parsing.
constexpr size_t kMaxDesktopEntryBytes = 1024 * 1024;
// Deep enough for any real menu layout, shallow enough that a pathological
// tree cannot stall a lookup.
constexpr int kMaxApplicationsDepth = 8;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

std::string takeGString(gchar* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // The base-directory rules say relative values are invalid and must be ignored.
  return value && value[0] == '/' ? std::string(value) : std::string();
}

std::vector<std::string> absoluteList(const char* name, std::vector<std::string> fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    return fallback;
  }
  std::vector<std::string> folders;
  std::string text(value);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string folder = text.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/' && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
    start = end + 1;
  }
  return folders.empty() ? fallback : folders;
}

KeyFilePtr loadDesktopEntry(const std::string& path) {
  std::optional<std::string> data = readRegularFile(path, kMaxDesktopEntryBytes);
  if (!data) {
    return nullptr;
  }
  KeyFilePtr file(g_key_file_new());
  GError* error = nullptr;
  // Every language's keys are kept: the Name of any language may be the one asked for.
  if (!g_key_file_load_from_data(file.get(), data->data(), data->size(), G_KEY_FILE_KEEP_TRANSLATIONS, &error)) {
    g_clear_error(&error);
    return nullptr;
  }
  if (!g_key_file_has_group(file.get(), kDesktopEntryGroup)) {
    return nullptr;
  }
  return file;
}

std::optional<std::string> keyString(GKeyFile* file, const char* key, bool localized = false) {
  GError* error = nullptr;
  gchar* value = localized ? g_key_file_get_locale_string(file, kDesktopEntryGroup, key, nullptr, &error)
                           : g_key_file_get_string(file, kDesktopEntryGroup, key, &error);
  if (!value) {
    g_clear_error(&error);
    return std::nullopt;
  }
  return takeGString(value);
}

// Case folding for the name comparisons: Unicode folding for valid UTF-8,
// ASCII lower case for anything else so odd bytes still compare sanely.
std::string foldCase(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string folded = takeGString(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
    gchar* normalized = g_utf8_normalize(folded.data(), static_cast<gssize>(folded.size()), G_NORMALIZE_DEFAULT);
    return normalized ? takeGString(normalized) : folded;
  }
  std::string lower = text;
  for (char& c : lower) {
    c = g_ascii_tolower(c);
  }
  return lower;
}

// The program an Exec line starts: its first word, skipping an "env" with
// its variable settings, which many entries put in front.
std::string execProgramName(const std::string& exec) {
  std::vector<std::string> words;
  gchar** argv = nullptr;
  gint argc = 0;
  GError* error = nullptr;
  if (g_shell_parse_argv(exec.c_str(), &argc, &argv, &error)) {
    for (gint i = 0; i < argc; ++i) {
      words.emplace_back(argv[i]);
    }
    g_strfreev(argv);
  } else {
    g_clear_error(&error);
    size_t start = exec.find_first_not_of(" \t");
    if (start != std::string::npos) {
      words.push_back(exec.substr(start, exec.find_first_of(" \t", start) - start));
    }
  }
  size_t index = 0;
  if (index < words.size() && std::filesystem::path(words[index]).filename() == "env") {
    ++index;
    while (index < words.size() && (words[index].find('=') != std::string::npos || words[index][0] == '-')) {
      ++index;
    }
  }
  if (index >= words.size()) {
    return {};
  }
  return std::filesystem::path(words[index]).filename().string();
}

// What the lookup needs from one entry, kept between calls while the file
// is unchanged.
struct ParsedEntry {
  bool usable = false;  // an application entry that parsed
  bool hidden = false;
  std::vector<std::string> foldedNames;
  std::string execProgram;
};

ParsedEntry parseEntry(const std::string& path) {
  ParsedEntry entry;
  KeyFilePtr file = loadDesktopEntry(path);
  if (!file) {
    return entry;
  }
  std::optional<std::string> type = keyString(file.get(), "Type", false);
  if (type && *type != "Application") {
    return entry;
  }
  entry.usable = true;
  GError* error = nullptr;
  entry.hidden = g_key_file_get_boolean(file.get(), kDesktopEntryGroup, "Hidden", &error);
  g_clear_error(&error);
  // Every language's Name counts, not only the current one: the parsed
  // entry is cached, and a name typed in another language is still meant.
  gchar** keys = g_key_file_get_keys(file.get(), kDesktopEntryGroup, nullptr, nullptr);
  for (gchar** key = keys; key && *key; ++key) {
    const std::string keyName = *key;
    if (keyName != "Name" && keyName.rfind("Name[", 0) != 0) {
      continue;
    }
    if (std::optional<std::string> name = keyString(file.get(), *key); name && !name->empty()) {
      std::string folded = foldCase(*name);
      if (std::find(entry.foldedNames.begin(), entry.foldedNames.end(), folded) == entry.foldedNames.end()) {
        entry.foldedNames.push_back(std::move(folded));
      }
    }
  }
  g_strfreev(keys);
  if (std::optional<std::string> exec = keyString(file.get(), "Exec", false)) {
    entry.execProgram = execProgramName(*exec);
  }
  return entry;
}

struct FileStamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  int64_t size = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

struct CachedEntry {
  FileStamp stamp;
  std::shared_ptr<const ParsedEntry> entry;
};

// Parsed entries by path. A lookup stats every entry anyway (to find the
// ids), so an unchanged file costs a stat instead of a parse.
std::mutex gEntryCacheMutex;
std::unordered_map<std::string, CachedEntry> gEntryCache;

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return FileStamp{static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec),
                   static_cast<int64_t>(info.st_size), static_cast<uint64_t>(info.st_ino)};
}

std::shared_ptr<const ParsedEntry> cachedEntry(const std::string& path) {
  std::optional<FileStamp> stamp = stampOf(path);
  if (!stamp) {
    return nullptr;
  }
  {
    std::lock_guard lock(gEntryCacheMutex);
    auto found = gEntryCache.find(path);
    if (found != gEntryCache.end() && found->second.stamp == *stamp) {
      return found->second.entry;
    }
  }
  auto entry = std::make_shared<const ParsedEntry>(parseEntry(path));
  std::lock_guard lock(gEntryCacheMutex);
  gEntryCache[path] = CachedEntry{*stamp, entry};
  return entry;
}

struct EntryRef {
  std::string id;
  std::string path;
  std::shared_ptr<const ParsedEntry> entry;
};

// The ".desktop" files under one "applications" folder with their ids,
// sorted by id so the answer never depends on the directory order.
std::vector<std::pair<std::string, std::string>> entriesUnder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) {
    return found;
  }
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      break;
    }
    if (it.depth() >= kMaxApplicationsDepth) {
      it.disable_recursion_pending();
    }
    const std::string path = it->path().string();
    if (!endsWith(path, kDesktopSuffix)) {
      continue;
    }
    std::string id = it->path().lexically_relative(folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    found.emplace_back(std::move(id), path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<EntryRef> visibleEntries() {
  std::vector<std::string> folders{xdgDataHome() + "/applications"};
  for (const std::string& dir : xdgDataDirs()) {
    std::string folder = dir + "/applications";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  std::vector<EntryRef> entries;
  std::unordered_set<std::string> seenIds;
  for (const std::string& folder : folders) {
    for (auto& [id, path] : entriesUnder(folder)) {
      std::shared_ptr<const ParsedEntry> entry = cachedEntry(path);
      if (!entry || !entry->usable) {
        continue;  // an unreadable file does not hide a good entry of the same id
      }
      // The first entry of an id wins, a hidden one included: that is how a
      // user removes a system entry from their own folder.
      if (!seenIds.insert(id).second || entry->hidden) {
        continue;
      }
      entries.push_back(EntryRef{id, path, entry});
    }
  }
  return entries;
}

}  // namespace

std::string userHomeFolder() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) {
    return home;
  }
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
  struct passwd record {};
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return "/";
}

std::string xdgDataHome() {
  std::string value = absoluteEnv("XDG_DATA_HOME");
  return value.empty() ? userHomeFolder() + "/.local/share" : value;
}

std::vector<std::string> xdgDataDirs() { return absoluteList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}); }

std::string xdgConfigHome() {
  std::string value = absoluteEnv("XDG_CONFIG_HOME");
  return value.empty() ? userHomeFolder() + "/.config" : value;
}

std::vector<std::string> xdgConfigDirs() { return absoluteList("XDG_CONFIG_DIRS", {"/etc/xdg"}); }

std::optional<std::string> desktopEntryPathForApplication(const std::string& name) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (name[0] == '/') {
    if (endsWith(name, kDesktopSuffix) && stampOf(name)) {
      return name;
    }
    // No id, Name or program name holds a slash, so nothing below could match.
    return std::nullopt;
  }
  const std::vector<EntryRef> entries = visibleEntries();
  const std::string folded = foldCase(name);
  for (const EntryRef& ref : entries) {
    std::string stem = ref.id.substr(0, ref.id.size() - std::char_traits<char>::length(kDesktopSuffix));
    if (foldCase(stem) == folded) {
      return ref.path;
    }
  }
  for (const EntryRef& ref : entries) {
    const auto& names = ref.entry->foldedNames;
    if (std::find(names.begin(), names.end(), folded) != names.end()) {
      return ref.path;
    }
  }
  for (const EntryRef& ref : entries) {
    if (!ref.entry->execProgram.empty() && ref.entry->execProgram == name) {
      return ref.path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> desktopEntryIcon(const std::string& desktopEntryPath) {
  KeyFilePtr file = loadDesktopEntry(desktopEntryPath);
  if (!file) {
    return std::nullopt;
  }
  std::optional<std::string> icon = keyString(file.get(), "Icon", true);
  if (!icon) {
    return std::nullopt;
  }
  std::string trimmed = *icon;
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return trimmed;
}

FolderChangeWatch::FolderChangeWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderChangeWatch::~FolderChangeWatch() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

void FolderChangeWatch::clear() {
  for (const auto& item : watches_) {
    inotify_rm_watch(fd_, item.first);
  }
  watches_.clear();
  // What was queued for the old watches no longer counts.
  changed();
  changed_ = false;
}

bool FolderChangeWatch::watch(const std::vector<std::string>& folders) {
  if (fd_ < 0) {
    return false;
  }
  clear();
  constexpr uint32_t kContents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  constexpr uint32_t kMaking = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  bool complete = true;
  for (const std::string& folder : folders) {
    int descriptor = inotify_add_watch(fd_, folder.c_str(), kContents);
    if (descriptor >= 0) {
      watches_[descriptor].clear();
      continue;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      complete = false;
      continue;
    }
    // Missing: wait for its first missing part to be made.
    std::filesystem::path missing(folder);
    std::filesystem::path parent = missing.parent_path();
    while (true) {
      descriptor = inotify_add_watch(fd_, parent.c_str(), kMaking);
      if (descriptor >= 0 || (errno != ENOENT && errno != ENOTDIR) || parent == parent.parent_path()) {
        break;
      }
      missing = parent;
      parent = parent.parent_path();
    }
    if (descriptor < 0) {
      complete = false;
      continue;
    }
    auto [item, added] = watches_.emplace(descriptor, missing.filename().string());
    // The same parent watched for all its contents already, or for two
    // different children: every change in it counts.
    if (!added && item->second != missing.filename().string()) {
      item->second.clear();
    }
  }
  return complete;
}

bool FolderChangeWatch::changed() {
  if (fd_ < 0) {
    return false;
  }
  alignas(struct inotify_event) char buffer[4096];
  while (true) {
    const ssize_t count = read(fd_, buffer, sizeof buffer);
    if (count <= 0) {
      break;
    }
    for (ssize_t offset = 0; offset < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        changed_ = true;
        continue;
      }
      auto watched = watches_.find(event->wd);
      if (watched == watches_.end()) {
        continue;  // a watch removed, or its IN_IGNORED
      }
      if (watched->second.empty() || (event->len > 0 && watched->second == event->name) ||
          (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        changed_ = true;
      }
    }
  }
  const bool answer = changed_;
  changed_ = false;
  return answer;
}

}  // namespace quillet
