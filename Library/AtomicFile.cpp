#include "Library/AtomicFile.h"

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
  const std::string target = resolveTarget(path);
  auto slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
  if (folder.empty()) {
    // GCC 12 at -O3 takes this string copy for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    folder = "/";
#pragma GCC diagnostic pop
  }
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  // The temporary name adds 8 bytes; a long base is cut so it still fits NAME_MAX.
  std::string temp = folder + "/." + base.substr(0, 200) + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    return false;
  }

  mode_t mode = 0644;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  }

  bool ok = writeAll(fd, data) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    ok = ::rename(temp.c_str(), target.c_str()) == 0;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace quillet
