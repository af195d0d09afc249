#include "Platform/posix/XdgLoginItems.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#include "Library/AtomicFile.h"
#include "Library/Utf8.h"

namespace quillet {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "Desktop Entry";
// Names the bundle an entry starts, so that matching never depends on how
// some other tool may have rewritten Exec.
constexpr const char* kBundleKey = "X-Quillet-Bundle";
constexpr const char* kEnabledKey = "X-GNOME-Autostart-enabled";
constexpr const char* kHiddenKey = "Hidden";
constexpr const char* kSuffix = ".desktop";
// Desktop entries are a few hundred bytes; anything this large is not one.
constexpr off_t kMaxEntrySize = 1024 * 1024;

// Absolute, canonical as far as it exists, without a trailing "/"; empty
// when there is no usable path.
std::string normalizedPath(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) {
    return {};
  }
  fs::path canonical = fs::weakly_canonical(absolute, error);
  std::string text = (error ? absolute.lexically_normal() : canonical).string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

class KeyFile {
 public:
  KeyFile() : file_(g_key_file_new()) {}
  ~KeyFile() { g_key_file_free(file_); }
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  GKeyFile* get() const { return file_; }

  std::optional<std::string> string(const char* key) const {
    char* value = g_key_file_get_string(file_, kGroup, key, nullptr);
    if (!value) {
      return std::nullopt;
    }
    std::string text(value);
    g_free(value);
    return text;
  }

  /// A boolean key; `fallback` when it is missing or not a boolean.
  bool boolean(const char* key, bool fallback) const {
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(file_, kGroup, key, &error);
    if (error) {
      g_error_free(error);
      return fallback;
    }
    return value != FALSE;
  }

 private:
  GKeyFile* file_;
};

// The contents of a regular file, none when it cannot be read. A FIFO or a
// device under a ".desktop" name must not block or flood the reader.
std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::string> contents;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEntrySize) {
    std::string data;
    char buffer[8192];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        data.clear();
        break;
      }
      if (n == 0) {
        contents = std::move(data);
        break;
      }
      data.append(buffer, static_cast<size_t>(n));
      if (data.size() > static_cast<size_t>(kMaxEntrySize)) {
        break;
      }
    }
  }
  ::close(fd);
  return contents;
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string escapeForQuotes(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

struct Entry {
  std::string path;
  bool active = false;
};

}  // namespace

XdgLoginItems::XdgLoginItems(std::string hostExecutable) : hostExecutable_(std::move(hostExecutable)) {}

std::string XdgLoginItems::autostartFolder() {
  // Read at every call: the environment may change (and tests change it).
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
  // directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : g_get_home_dir()) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
  }
  return base + "/autostart";
}

std::string XdgLoginItems::entryFileName(const std::string& bundlePath) {
  const std::string path = normalizedPath(bundlePath);
  std::string safe;
  for (char c : baseName(path)) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  if (safe.size() > 64) {
    safe.resize(64);
  }
  if (safe.empty() || safe.front() == '.') {
    safe.insert(0, "bundle");
  }
  // Two bundles of one name in different folders get different files.
  char* digest =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(path.data()), path.size());
  const std::string hash = std::string(digest).substr(0, 12);
  g_free(digest);
  return "quillet-" + safe + "-" + hash + kSuffix;
}

std::string XdgLoginItems::quoteExecArgument(const std::string& argument) {
  // The characters that the desktop entry rules reserve: an argument holding
  // one of them must be quoted.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()";
  std::string quoted =
      argument.empty() || argument.find_first_of(kReserved) != std::string::npos ? escapeForQuotes(argument) : argument;
  // A literal "%" is "%%" everywhere, or it would read as a field code.
  std::string result;
  for (char c : quoted) {
    result += c;
    if (c == '%') {
      result += '%';
    }
  }
  return result;
}

std::vector<std::string> XdgLoginItems::parseExec(const std::string& exec) {
  std::string expanded;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      expanded += exec[i];
    } else if (i + 1 < exec.size()) {
      if (exec[i + 1] == '%') {
        expanded += '%';
      }
      ++i;  // field codes (%f, %U, ...) stand for nothing here
    }
  }
  std::vector<std::string> arguments;
  gint argc = 0;
  gchar** argv = nullptr;
  if (g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) {
    for (gint i = 0; i < argc; ++i) {
      arguments.emplace_back(argv[i]);
    }
    g_strfreev(argv);
  }
  return arguments;
}

namespace {

// Reads the folder's entries that start `bundle` (normalised) with `host`.
// None when the folder cannot be read; an empty list when it does not exist.
class EntryScan {
 public:
  EntryScan(std::string folder, std::string bundle, std::string host)
      : folder_(std::move(folder)), bundle_(std::move(bundle)), host_(std::move(host)) {}

  std::optional<std::vector<Entry>> matching() const {
    std::vector<Entry> entries;
    std::error_code error;
    if (!fs::exists(folder_, error)) {
      if (error) {
        return std::nullopt;
      }
      return entries;
    }
    fs::directory_iterator it(folder_, error);
    if (error) {
      return std::nullopt;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() <= std::string_view(kSuffix).size() || !name.ends_with(kSuffix)) {
        continue;
      }
      if (auto entry = read(it->path().string())) {
        entries.push_back(std::move(*entry));
      }
    }
    if (error) {
      return std::nullopt;
    }
    return entries;
  }

 private:
  // The entry at `path` when it starts the bundle; an unreadable file is
  // treated as one that does not.
  std::optional<Entry> read(const std::string& path) const {
    const auto contents = readSmallFile(path);
    if (!contents) {
      return std::nullopt;
    }
    KeyFile file;
    if (!g_key_file_load_from_data(file.get(), contents->data(), contents->size(), G_KEY_FILE_NONE, nullptr) ||
        !g_key_file_has_group(file.get(), kGroup) || !startsBundle(file)) {
      return std::nullopt;
    }
    Entry entry;
    entry.path = path;
    entry.active = !file.boolean(kHiddenKey, false) && file.boolean(kEnabledKey, true);
    return entry;
  }

  bool startsBundle(const KeyFile& file) const {
    if (auto bundle = file.string(kBundleKey)) {
      return normalizedPath(*bundle) == bundle_;
    }
    // An entry without our key counts only when it runs the host itself on
    // the bundle: "xdg-open <bundle>" is some other tool's business.
    const auto exec = file.string("Exec");
    if (!exec) {
      return false;
    }
    const std::vector<std::string> arguments = XdgLoginItems::parseExec(*exec);
    if (arguments.size() < 2 || normalizedPath(arguments[1]) != bundle_) {
      return false;
    }
    return normalizedPath(arguments[0]) == normalizedPath(host_) || baseName(arguments[0]) == baseName(host_);
  }

  std::string folder_;
  std::string bundle_;
  std::string host_;
};

// A desktop entry value is a C string as well: no NUL.
bool isValidEntryText(const std::string& text) { return isValidUtf8(text) && text.find('\0') == std::string::npos; }

}  // namespace

bool XdgLoginItems::contains(const std::string& bundlePath) {
  try {
    const std::string bundle = normalizedPath(bundlePath);
    if (bundle.empty()) {
      return false;
    }
    const auto entries = EntryScan(autostartFolder(), bundle, hostExecutable_).matching();
    if (!entries) {
      return false;
    }
    for (const Entry& entry : *entries) {
      if (entry.active) {
        return true;
      }
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool XdgLoginItems::add(const std::string& bundlePath, const std::string& displayName) {
  try {
    const std::string bundle = normalizedPath(bundlePath);
    // Desktop entry values are UTF-8; a path that is not cannot be written
    // so that it reads back the same.
    if (bundle.empty() || hostExecutable_.empty() || !isValidEntryText(bundle) || !isValidEntryText(hostExecutable_)) {
      return false;
    }
    const std::string folder = autostartFolder();
    const auto entries = EntryScan(folder, bundle, hostExecutable_).matching();
    if (!entries) {
      return false;
    }
    std::string target;
    for (const Entry& entry : *entries) {
      if (entry.active) {
        return true;
      }
      // A hidden or disabled entry of the bundle is the one made enabled,
      // so that the bundle never ends up with two entries.
      if (target.empty()) {
        target = entry.path;
      }
    }
    if (target.empty()) {
      if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        return false;
      }
      // A file of that name that is not this bundle's is not replaced.
      const std::string name = entryFileName(bundle);
      const std::string stem = name.substr(0, name.size() - std::string_view(kSuffix).size());
      target = folder + "/" + name;
      const std::string numbered = folder + "/" + stem + "-";
      std::error_code error;
      for (int n = 2; fs::exists(fs::symlink_status(target, error)); ++n) {
        if (n > 100) {
          return false;
        }
        target = numbered;
        target += std::to_string(n);
        target += kSuffix;
      }
    }

    const std::string name = makeValidUtf8(displayName.empty() ? baseName(bundle) : displayName);

    KeyFile file;
    g_key_file_set_string(file.get(), kGroup, "Type", "Application");
    g_key_file_set_string(file.get(), kGroup, "Name", name.c_str());
    g_key_file_set_string(file.get(), kGroup, "Comment", ("Starts " + name + " with Quillet at login").c_str());
    const std::string exec = quoteExecArgument(hostExecutable_) + " " + quoteExecArgument(bundle);
    g_key_file_set_string(file.get(), kGroup, "Exec", exec.c_str());
    g_key_file_set_string(file.get(), kGroup, "Terminal", "false");
    g_key_file_set_string(file.get(), kGroup, kBundleKey, bundle.c_str());
    g_key_file_set_string(file.get(), kGroup, kEnabledKey, "true");
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    if (!data) {
      return false;
    }
    const bool written = writeFileAtomically(target, std::string_view(data, length));
    g_free(data);
    return written;
  } catch (const std::exception&) {
    return false;
  }
}

bool XdgLoginItems::remove(const std::string& bundlePath) {
  try {
    const std::string bundle = normalizedPath(bundlePath);
    if (bundle.empty()) {
      return false;
    }
    const auto entries = EntryScan(autostartFolder(), bundle, hostExecutable_).matching();
    if (!entries) {
      return false;
    }
    bool removed = true;
    for (const Entry& entry : *entries) {
      if (::unlink(entry.path.c_str()) != 0 && errno != ENOENT) {
        removed = false;
      }
    }
    return removed;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quillet
