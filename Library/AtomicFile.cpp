#include "Library/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace quillet {

namespace {

// The file a path finally names: a symbolic link is followed to its target,
// even when the target does not exist yet.
std::string resolveTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n <= 0) {
      return current;
    }
    target.resize(static_cast<size_t>(n));
    if (target.front() != '/') {
      auto slash = current.rfind('/');
      target.insert(0, slash == std::string::npos ? std::string() : current.substr(0, slash + 1));
    }
    current = target;
  }
  return current;
}

/// Where the temporary files of a path's writes go, and how they begin.
struct TemporaryNames {
  std::string target;
  std::string folder;
  /// "." and the target's name (cut so that the whole name fits NAME_MAX);
  /// mkstemp's "." and six characters follow.
  std::string prefix;
};

constexpr std::size_t kMkstempSuffixLength = 6;

TemporaryNames temporaryNamesFor(const std::string& path) {
  TemporaryNames names;
  names.target = resolveTarget(path);
  auto slash = names.target.rfind('/');
  names.folder = slash == std::string::npos ? std::string(".") : names.target.substr(0, slash);
  if (names.folder.empty()) {
    // GCC 12 at -O3 takes this string copy for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    names.folder = "/";
#pragma GCC diagnostic pop
  }
  const std::string base = slash == std::string::npos ? names.target : names.target.substr(slash + 1);
  // The temporary name adds 8 bytes; a long base is cut so it still fits NAME_MAX.
  names.prefix = "." + base.substr(0, 200) + ".";
  return names;
}

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kMkstempSuffixLength || name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  for (char c : name.substr(prefix.size())) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) {
      return false;
    }
  }
  return true;
}

std::size_t removeTemporaries(const TemporaryNames& names) {
  const int dirFd = ::open(names.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    return 0;
  }
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  std::size_t removed = 0;
  const uid_t self = geteuid();
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!isTemporaryName(name, names.prefix)) {
      continue;
    }
    struct stat st {};
    // unlinkat without AT_REMOVEDIR never removes a folder, whatever took
    // the name since the check.
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == self &&
        unlinkat(dirFd, entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  closedir(dir);
  return removed;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view data) {
  const TemporaryNames names = temporaryNamesFor(path);
  mode_t mode = 0644;
  struct stat st {};
  if (stat(names.target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return false;
    }
    mode = st.st_mode & 07777;
  }

  std::string temp = names.folder + "/" + names.prefix + "XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    return false;
  }

  bool ok = writeAll(fd, data) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    ok = ::rename(temp.c_str(), names.target.c_str()) == 0;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dirFd = ::open(names.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
  removeTemporaries(names);
  return true;
}

std::size_t removeStaleTemporaries(const std::string& path) { return removeTemporaries(temporaryNamesFor(path)); }

}  // namespace quillet
