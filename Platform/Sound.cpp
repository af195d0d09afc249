/*
 * Turns a sound's name into the path of a file on disk, and supplies a sound system whose loads
 * fail. findNamedSound tries the resource folder, then the theme lookup with the name as given,
 * then the theme lookup with the name the alert table gives. The theme lookup reads index.theme
 * files to learn which folders to probe and which parent themes to follow. No result is kept
 * between calls, so a search looks at the disk afresh.
 */
#include "Platform/Sound.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace quillet {

namespace {

class UnavailableSound final : public SoundSystem {
 public:
  std::unique_ptr<SoundPlayer> load(const std::string&, const SoundOptions&, std::string& why) override {
    why = "no sound system";
    return nullptr;
  }
};

// The original's alert sounds and the freedesktop sounds that stand in for
// them, chosen by what each is used for rather than how it sounds.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kAlertSounds = {{
    {"Basso", "dialog-error"},
    {"Blow", "complete"},
    {"Bottle", "message"},
    {"Frog", "dialog-warning"},
    {"Funk", "suspend-error"},
    {"Glass", "message-new-instant"},
    {"Hero", "service-login"},
    {"Morse", "dialog-information"},
    {"Ping", "bell"},
    {"Pop", "device-added"},
    {"Purr", "window-attention"},
    {"Sosumi", "window-question"},
    {"Submarine", "phone-incoming-call"},
    {"Tink", "audio-volume-change"},
}};

// Themes are small: a theme index past this is not read.
constexpr std::streamsize kMaxIndexLine = 4096;
// Inherit chains are followed this deep at most (a theme may name itself).
constexpr int kMaxThemeDepth = 8;

// The parts joined with "/" between them.
std::string joined(std::initializer_list<std::string_view> parts) {
  // The slash goes in only once the path has text, so an absolute first part such as
  // "/usr/share/sounds" keeps its single leading slash.
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) {
      path += '/';
    }
    path += part;
  }
  return path;
}

// stat follows symbolic links, so a link to a regular file counts; a folder or a missing path does
// not.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Splits at the separator, trims blanks and drops empty items: "a, ,b" gives "a" and "b". Callers
// rely on no item being empty.
std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
      item.remove_prefix(1);
    }
    // The carriage return is trimmed too, so the last item of a line from a file with CRLF endings
    // still matches its folder name.
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\r')) {
      item.remove_suffix(1);
    }
    if (!item.empty()) {
      items.emplace_back(item);
    }
    // When no separator is left, end is the text's size, so start passes it and the loop stops.
    start = end + 1;
  }
  return items;
}

struct ThemeIndex {
  std::vector<std::string> directories;
  std::vector<std::string> inherits;
};

// The "[Sound Theme]" group of a theme's index.theme; a theme without one
// in this base folder has no directories there.
ThemeIndex readThemeIndex(const std::string& path) {
  ThemeIndex index;
  if (!isRegularFile(path)) {
    return index;
  }
  std::ifstream in(path);
  std::string line;
  bool inThemeGroup = false;
  int lines = 0;
  // At most 1000 lines are read, which bounds the work on a huge file.
  while (lines++ < 1000 && std::getline(in, line)) {
    if (static_cast<std::streamsize>(line.size()) > kMaxIndexLine) {
      continue;
    }
    if (!line.empty() && line.front() == '[') {
      // Only the start of the line is compared, so trailing blanks or a carriage return do no
      // harm. Another group's header turns the flag off again.
      inThemeGroup = line.rfind("[Sound Theme]", 0) == 0;
      continue;
    }
    if (!inThemeGroup) {
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') {
      key.pop_back();
    }
    const std::string_view value = std::string_view(line).substr(equals + 1);
    if (key == "Directories") {
      // A repeated key replaces the earlier list rather than adding to it.
      index.directories = splitList(value, ',');
    } else if (key == "Inherits") {
      index.inherits = splitList(value, ',');
    }
  }
  return index;
}

// Probes the extensions in the order of soundFileExtensions, so "bell.oga" wins over "bell.wav" in
// the same folder.
std::optional<std::string> fileWithSoundExtension(const std::string& stem) {
  for (std::string_view extension : soundFileExtensions()) {
    std::string path = stem + "." + std::string(extension);
    if (isRegularFile(path)) {
      return path;
    }
  }
  return std::nullopt;
}

// The user's folder comes first, and the searches stop at the first hit, so a user's file hides a
// system file of the same name.
std::vector<std::string> baseFolders(const SoundSearchPaths& paths) {
  std::vector<std::string> bases;
  if (!paths.dataHome.empty()) {
    bases.push_back(paths.dataHome + "/sounds");
  }
  for (const std::string& dir : paths.dataDirs) {
    if (!dir.empty()) {
      bases.push_back(dir + "/sounds");
    }
  }
  return bases;
}

// The theme sound `name` in `theme`, then in the themes it inherits.
std::optional<std::string> findInTheme(const std::string& theme, const std::string& name,
                                       const std::vector<std::string>& bases, std::set<std::string>& seen, int depth) {
  // The set is shared by the whole walk, so a theme reached twice, or one that inherits itself, is
  // searched once. Depth starts at 0, so levels 0 to 8 are searched. A name with a slash is
  // refused because it becomes a folder name in the path.
  if (depth > kMaxThemeDepth || theme.find('/') != std::string::npos || !seen.insert(theme).second) {
    return std::nullopt;
  }
  std::vector<std::string> inherits;
  for (const std::string& base : bases) {
    ThemeIndex index = readThemeIndex(joined({base, theme, "index.theme"}));
    for (const std::string& directory : index.directories) {
      // A directory entry containing ".." is passed over, so that it cannot lead out of the
      // theme's folder.
      if (directory.find("..") != std::string::npos) {
        continue;
      }
      if (auto found = fileWithSoundExtension(joined({base, theme, directory, name}))) {
        return found;
      }
    }
    // Parents are only collected here and searched after the loop, so the theme's own files in
    // every base folder come before an inherited sound.
    for (std::string& parent : index.inherits) {
      inherits.push_back(std::move(parent));
    }
  }
  for (const std::string& parent : inherits) {
    if (auto found = findInTheme(parent, name, bases, seen, depth + 1)) {
      return found;
    }
  }
  return std::nullopt;
}

// A theme sound by its name and then by shorter names ("dialog-warning-x",
// "dialog-warning", "dialog"), then outside any theme.
std::optional<std::string> findThemeSound(std::string name, const SoundSearchPaths& paths) {
  const std::vector<std::string> bases = baseFolders(paths);
  while (!name.empty()) {
    // A fresh set for each shortened name; with the old one, findInTheme would take the themes as
    // already visited and find nothing.
    std::set<std::string> seen;
    if (auto found = findInTheme("freedesktop", name, bases, seen, 0)) {
      return found;
    }
    for (const std::string& base : bases) {
      if (auto found = fileWithSoundExtension(joined({base, name}))) {
        return found;
      }
    }
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos) {
      break;
    }
    // Cuts at the last dash: "dialog-warning-x" has it at index 14, which leaves "dialog-warning".
    // A name such as "-x" becomes empty and ends the loop.
    name.resize(dash);
  }
  return std::nullopt;
}

}  // namespace

SoundSystem& unavailableSound() {
  static UnavailableSound sound;
  return sound;
}

// The order is the order of preference when one name exists in several formats.
const std::vector<std::string_view>& soundFileExtensions() {
  static const std::vector<std::string_view> extensions = {"oga", "ogg", "wav", "aiff", "aif", "flac",
                                                           "mp3", "m4a", "aac", "opus", "caf", "au"};
  return extensions;
}

std::optional<std::string_view> themeNameForAlert(std::string_view alertName) {
  for (const auto& [alert, theme] : kAlertSounds) {
    if (alert == alertName) {
      return theme;
    }
  }
  return std::nullopt;
}

// Only absolute paths are taken. Without a usable XDG_DATA_HOME or HOME, dataHome stays empty and
// baseFolders leaves it out.
SoundSearchPaths SoundSearchPaths::fromEnvironment() {
  SoundSearchPaths paths;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    paths.dataHome = dataHome;
  } else if (home != nullptr && home[0] == '/') {
    paths.dataHome = std::string(home) + "/.local/share";
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  if (dataDirs != nullptr && dataDirs[0] != '\0') {
    for (std::string& dir : splitList(dataDirs, ':')) {
      // front() needs a non-empty string, which splitList guarantees.
      if (dir.front() == '/') {
        paths.dataDirs.push_back(std::move(dir));
      }
    }
  }
  // Also reached when the variable held only relative paths: "data:/opt/share" keeps "/opt/share",
  // while "data" alone gives the defaults.
  if (paths.dataDirs.empty()) {
    paths.dataDirs = {"/usr/local/share", "/usr/share"};
  }
  return paths;
}

std::optional<std::string> findNamedSound(std::string_view name, const std::string& resourceFolder,
                                          const SoundSearchPaths& paths) {
  // The name becomes part of a file path, so one that is empty or could point to another folder is
  // refused before any lookup.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  const std::string stem(name);
  if (!resourceFolder.empty()) {
    if (auto found = fileWithSoundExtension(resourceFolder + "/" + stem)) {
      return found;
    }
  }
  if (auto found = findThemeSound(stem, paths)) {
    return found;
  }
  // A theme sound called like the alert has already been tried, so it wins over the table. "Basso"
  // ends up searching for "dialog-error" and then "dialog".
  if (auto theme = themeNameForAlert(name)) {
    return findThemeSound(std::string(*theme), paths);
  }
  return std::nullopt;
}

}  // namespace quillet
