#include "Library/PathUtilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <sys/stat.h>

#include "Library/FileURL.h"

namespace quillet::paths {

namespace {

/// Symbolic links followed while resolving one path before the rest is
/// taken as written; the kernel's own limit, so a chain the system can open
/// resolves and a loop ends.
constexpr int kMaxSymlinks = 40;

/// Upper bound for the buffers of password entries and link targets; both
/// are small, this only stops a misbehaving source from growing one without end.
constexpr size_t kMaxBuffer = size_t{1} << 20;

/// The system's calls end a path at its first NUL, so a text holding one
/// would name another file ("/tmp\0/no/such" is "/tmp"); it names none.
bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      slash = path.size();
    }
    if (slash > start) {
      parts.emplace_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return parts;
}

std::string joinAbsolute(const std::vector<std::string>& parts) {
  if (parts.empty()) {
    return "/";
  }
  std::string path;
  for (const std::string& part : parts) {
    path += '/';
    path += part;
  }
  return path;
}

std::string joinRelative(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) {
      path += '/';
    }
    path += part;
  }
  return path;
}

/// Runs of slashes made one and trailing slashes removed ("/" stays "/").
std::string fixingSlashes(std::string_view path) {
  std::string fixed;
  fixed.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !fixed.empty() && fixed.back() == '/') {
      continue;
    }
    fixed += c;
  }
  return pathWithoutTrailingSlashes(fixed);
}

/// Existence without following a final link: a link itself is a file.
bool entryExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::nullopt;
    }
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    // Filled the buffer: the target may be longer, so read again with more room.
    if (target.size() >= kMaxBuffer) {
      return std::nullopt;
    }
    target.resize(target.size() * 2);
  }
}

/// Resolves the links of an absolute path component by component, so that
/// ".." after a link leaves the link's target rather than the link.
/// Components that do not exist are kept as written.
std::string resolveAbsolute(std::string_view path) {
  const std::vector<std::string> given = components(path);
  std::deque<std::string> pending(given.begin(), given.end());
  std::vector<std::string> resolved;
  int linksFollowed = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      // What is resolved so far holds no link, so its parent is the real one.
      if (!resolved.empty()) {
        resolved.pop_back();
      }
      continue;
    }
    resolved.push_back(std::move(part));
    if (linksFollowed >= kMaxSymlinks) {
      continue;
    }
    const std::string current = joinAbsolute(resolved);
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      continue;
    }
    std::optional<std::string> target = readLink(current);
    if (!target || target->empty()) {
      continue;
    }
    ++linksFollowed;
    resolved.pop_back();
    if ((*target)[0] == '/') {
      resolved.clear();
    }
    const std::vector<std::string> targetParts = components(*target);
    pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
  }
  return joinAbsolute(resolved);
}

/// The path without the first of the prefixes that starts it whole
/// components deep and whose removal leaves a path that exists.
std::string withoutMountPrefix(std::string path, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/') {
      std::string shorter = path.substr(prefix.size());
      if (entryExists(shorter)) {
        return shorter;
      }
    }
  }
  return path;
}

std::optional<std::string> passwdHome(bool byName, const std::string& name) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 1024;
  std::string buffer(size, '\0');
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = byName ? getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)
                             : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  }
}

}  // namespace

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return home;
  }
  return passwdHome(false, std::string()).value_or(std::string());
}

std::optional<std::string> homeDirectoryForUser(const std::string& user) {
  if (user.empty()) {
    return std::nullopt;
  }
  return passwdHome(true, user);
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && !holdsNul(path) && stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return !path.empty() && !holdsNul(path) && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && (path[0] == '/' || path[0] == '~'); }

std::string stringByExpandingTildeInPath(std::string_view path) {
  if (path.empty() || path[0] != '~' || holdsNul(path)) {
    return std::string(path);
  }
  const size_t slash = path.find('/');
  const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
  const std::optional<std::string> home =
      user.empty() ? std::optional<std::string>(homeDirectory()) : homeDirectoryForUser(user);
  if (!home || home->empty()) {
    return std::string(path);
  }
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::string base = pathWithoutTrailingSlashes(*home);
  if (base == "/" && !rest.empty()) {
    base.clear();  // the rest brings its own leading slash
  }
  return pathWithoutTrailingSlashes(base + std::string(rest));
}

std::string stringByAbbreviatingWithTildeInPath(std::string_view path) {
  const std::string home = pathWithoutTrailingSlashes(homeDirectory());
  if (home.empty() || home == "/" || path.size() < home.size() || path.compare(0, home.size(), home) != 0) {
    return std::string(path);
  }
  if (path.size() > home.size() && path[home.size()] != '/') {
    return std::string(path);  // "/home/meg" is not inside "/home/me"
  }
  // GCC 12 at -O3 takes the string copy here for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  return pathWithoutTrailingSlashes("~" + std::string(path.substr(home.size())));
#pragma GCC diagnostic pop
}

std::string lastPathComponent(std::string_view path) { return quillet::lastPathComponent(path); }

std::string pathExtension(std::string_view path) { return quillet::pathExtension(path); }

std::string stringByDeletingLastPathComponent(std::string_view path) {
  const std::string trimmed = pathWithoutTrailingSlashes(path);
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) {
    return std::string();
  }
  std::string parent = pathWithoutTrailingSlashes(std::string_view(trimmed).substr(0, slash));
  if (parent.empty() || trimmed == "/") {
    return "/";
  }
  return parent;
}

std::string stringByDeletingPathExtension(std::string_view path) {
  return quillet::stringByDeletingPathExtension(pathWithoutTrailingSlashes(path));
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
  if (path.empty()) {
    return fixingSlashes(component);
  }
  if (component.empty()) {
    return fixingSlashes(path);
  }
  std::string joined(path);
  joined += '/';
  joined += component;
  return fixingSlashes(joined);
}

std::optional<std::string> stringByAppendingPathExtension(std::string_view path, std::string_view extension) {
  const std::string base = fixingSlashes(path);
  if (base.empty() || base == "/" || extension.empty() || extension.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return base + "." + std::string(extension);
}

std::vector<std::string> stringsByAppendingPaths(std::string_view path, const std::vector<std::string>& components) {
  std::vector<std::string> paths;
  paths.reserve(components.size());
  for (const std::string& component : components) {
    paths.push_back(stringByAppendingPathComponent(path, component));
  }
  return paths;
}

std::string stringByResolvingSymlinksInPath(std::string_view path) {
  if (holdsNul(path)) {
    return std::string(path);
  }
  std::string expanded = stringByExpandingTildeInPath(path);
  if (expanded.empty() || expanded[0] != '/') {
    return expanded;
  }
  return withoutMountPrefix(resolveAbsolute(expanded), {"/private"});
}

std::string stringByStandardizingPath(std::string_view path) {
  if (holdsNul(path)) {
    return std::string(path);
  }
  std::string expanded = stringByExpandingTildeInPath(path);
  if (expanded.empty()) {
    return expanded;
  }
  const bool absolute = expanded[0] == '/';
  std::vector<std::string> kept;
  for (std::string& part : components(expanded)) {
    if (part == ".") {
      if (!absolute && kept.empty()) {
        kept.push_back(std::move(part));
      }
      continue;
    }
    if (part == ".." && absolute) {
      // The parent of what the preceding components really name, which is
      // not the lexical parent when one of them is a link.
      kept = components(resolveAbsolute(joinAbsolute(kept)));
      if (!kept.empty()) {
        kept.pop_back();
      }
      continue;
    }
    kept.push_back(std::move(part));
  }
  if (!absolute) {
    return joinRelative(kept);
  }
  return withoutMountPrefix(joinAbsolute(kept), {"/private/var/automount", "/var/automount", "/private"});
}

}  // namespace quillet::paths
