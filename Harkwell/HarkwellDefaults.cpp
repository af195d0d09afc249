/*
 * Keeps boolean settings in a property-list file and answers lookups from it, with registered
 * values behind it. A lookup first calls refresh(), which compares the file's stat data with the
 * stamp of the last read and parses the file again only when they differ; the dictionary stays in
 * root_ for later lookups. A store does not go through root_: it reads the file afresh, changes
 * one key, replaces the file and drops the stamp so that the next lookup reads it back.
 */
#include "Harkwell/HarkwellDefaults.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include <plist/plist.h>

namespace quillet::harkwell {

namespace {

// A defaults file is a few hundred bytes; anything far larger is not one and is not read into memory.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::string errnoText(int error) { return std::strerror(error); }

// HOME counts only when it is an absolute path, since a relative one would make the result depend
// on the working directory. The password database comes next, and /tmp is the last resort.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir == '/') {
    return entry->pw_dir;
  }
  return "/tmp";
}

// Tells three outcomes apart: no file (exists is false), a file that could not be read (problem is
// set), and a file read in full. Check problem before using data, which may hold only the first
// part of the file when reading stopped early.
struct ReadResult {
  bool exists = false;
  std::string problem;  // empty when the file was read
  std::string data;
};

ReadResult readWholeFile(const std::string& path) {
  ReadResult result;
  // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer; the S_ISREG test below then
  // rejects it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Only ENOENT means that there is no file. Another error, such as a denied permission, counts
    // as a file with a problem, so that refresh() reports it and setBool() does not take the file
    // for absent.
    if (errno == ENOENT) {
      return result;
    }
    result.exists = true;
    result.problem = errnoText(errno);
    return result;
  }
  result.exists = true;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.problem = "not a regular file";
  } else if (info.st_size > kMaxFileBytes) {
    result.problem = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
  } else {
    char buffer[8192];
    for (;;) {
      const ssize_t count = read(fd, buffer, sizeof buffer);
      if (count > 0) {
        result.data.append(buffer, static_cast<std::size_t>(count));
        // The size from fstat() is only a snapshot, so the bound is checked again in case the file
        // grows while it is read. Exactly 16777216 bytes still pass; one more does not.
        if (result.data.size() > static_cast<std::size_t>(kMaxFileBytes)) {
          result.problem = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
          break;
        }
      } else if (count == 0) {
        break;
      } else if (errno != EINTR) {
        result.problem = errnoText(errno);
        break;
      }
    }
  }
  close(fd);
  return result;
}

// The dictionary the data holds, or null when it is not a property list or not a dictionary.
PlistPtr parseDictionary(const std::string& data) {
  if (data.empty()) {
    return nullptr;
  }
  plist_t root = nullptr;
  // The cast to uint32_t loses nothing: both callers pass only data that was read without a
  // problem, which is at most kMaxFileBytes long.
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  // Ownership is taken before the type check, so a root that is not a dictionary is freed on the
  // early return.
  PlistPtr owned(root);
  if (!owned || plist_get_node_type(root) != PLIST_DICT) {
    return nullptr;
  }
  return owned;
}

// Reads a value the way a boolean default is read: booleans, numbers (non-zero is true) and the texts
// YES/NO, true/false, 1/0 in any case. Anything else has no boolean value.
std::optional<bool> boolValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return value != 0;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value != 0;
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::optional<bool> result;
      // The whole text must match: "Yes" gives true and "0" gives false, while the text "2" has no
      // value even though the integer 2 counts as true.
      if (text != nullptr) {
        if (g_ascii_strcasecmp(text, "yes") == 0 || g_ascii_strcasecmp(text, "true") == 0 ||
            std::strcmp(text, "1") == 0) {
          result = true;
        } else if (g_ascii_strcasecmp(text, "no") == 0 || g_ascii_strcasecmp(text, "false") == 0 ||
                   std::strcmp(text, "0") == 0) {
          result = false;
        }
      }
      free(text);
      return result;
    }
    default:
      return std::nullopt;
  }
}

bool makeFolders(const std::string& folder, std::string& problem) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    problem = "cannot create " + folder + ": " + errnoText(errno);
    return false;
  }
  return true;
}

// Fills a new file in the same folder and renames it over path. The rename swaps the name in one
// step, so a reader finds either the old content or the new, and a failed write leaves the old
// file in place.
bool writeAtomically(const std::string& path, const char* data, std::size_t size, std::string& problem) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    problem = "cannot create a temporary file beside it: " + errnoText(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < size) {
    const ssize_t count = write(fd, data + written, size - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      // The message is built before close() and unlink(), which may change errno.
      problem = "cannot write " + temporary + ": " + errnoText(errno);
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  // The content goes to disk before the rename, so that a crash does not leave path naming a file
  // whose data was not stored yet.
  if (fsync(fd) != 0 || close(fd) != 0) {
    problem = "cannot write " + temporary + ": " + errnoText(errno);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    problem = "cannot rename " + temporary + ": " + errnoText(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string HarkwellDefaults::defaultPath() {
  // With XDG_CONFIG_HOME unset and HOME=/home/user this gives
  // /home/user/.config/harkwell/org.quillet.Harkwell.plist.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string base = config && *config == '/' ? std::string(config) : homeFolder() + "/.config";
  return base + "/harkwell/" + std::string(kDefaultsDomain) + ".plist";
}

HarkwellDefaults::HarkwellDefaults(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {}

void HarkwellDefaults::log(const std::string& message) const {
  if (log_) {
    log_(message);
  } else {
    std::fprintf(stderr, "harkwell: %s\n", message.c_str());
  }
}

void HarkwellDefaults::registerBool(std::string_view key, bool value) { registered_[std::string(key)] = value; }

void HarkwellDefaults::refresh() {
  FileStamp stamp;
  struct stat info {};
  // The stamp is taken before the file is read. If the file changes in between, the next call sees
  // a different stamp and reads again; a stamp taken afterwards could hide that change.
  if (stat(path_.c_str(), &info) == 0) {
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    // Times are held as whole nanoseconds: 5 s and 20 ns become 5000000020.
    stamp.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    stamp.changed = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
  }
  // stamp_ is empty before the first call and after setBool(), so those cases go on to read even
  // when there is no file.
  if (stamp_ && *stamp_ == stamp) {
    return;  // unchanged since it was last read
  }
  stamp_ = stamp;
  root_.reset();
  reportedKeys_.clear();

  ReadResult file = readWholeFile(path_);
  std::string problem;
  if (!file.exists) {
    // no file: the registered values stand
  } else if (!file.problem.empty()) {
    problem = "cannot read the defaults file " + path_ + " (" + file.problem + "); using the registered defaults";
  } else if (PlistPtr root = parseDictionary(file.data)) {
    root_ = std::shared_ptr<void>(root.release(), PlistFree());
  } else {
    problem = "the defaults file " + path_ + " is not a property-list dictionary; using the registered defaults";
  }
  // A file that stays broken through several changes is reported once, not at every notification.
  if (problem != lastProblem_ && !problem.empty()) {
    log(problem);
  }
  // A good read stores an empty text here, so a problem that comes back later is logged again.
  lastProblem_ = problem;
}

bool HarkwellDefaults::boolForKey(std::string_view key) {
  refresh();
  const std::string name(key);
  if (root_) {
    if (plist_t node = plist_dict_get_item(root_.get(), name.c_str())) {
      if (std::optional<bool> value = boolValue(node)) {
        return *value;
      }
      // insert() reports true only for a name not yet in the set, and refresh() empties the set
      // when the file changes, so each version of the file gets its own message.
      if (reportedKeys_.insert(name).second) {
        log("the defaults file " + path_ + " holds a value for \"" + name +
            "\" that is not a boolean; using the registered default");
      }
    }
  }
  if (auto registered = registered_.find(key); registered != registered_.end()) {
    return registered->second;
  }
  return false;
}

bool HarkwellDefaults::setBool(std::string_view key, bool value) {
  std::string problem;
  char* dirname = g_path_get_dirname(path_.c_str());
  const std::string parent = dirname;
  g_free(dirname);
  if (!makeFolders(parent, problem)) {
    log("cannot save \"" + std::string(key) + "\": " + problem);
    return false;
  }

  // Starts from the file rather than from root_, which may be older, so that keys another program
  // has written since are kept.
  ReadResult file = readWholeFile(path_);
  PlistPtr root;
  if (file.exists && file.problem.empty()) {
    root = parseDictionary(file.data);
  }
  // This covers a file that could not be read as well as one without a dictionary, an empty file
  // included. When it cannot be moved aside, nothing is written.
  if (file.exists && !root) {
    // Keep what was there for the user to look at instead of overwriting it.
    const std::string aside = path_ + ".damaged";
    if (rename(path_.c_str(), aside.c_str()) == 0) {
      log("the defaults file " + path_ + " was damaged; moved it to " + aside);
    } else {
      log("cannot save \"" + std::string(key) + "\": the defaults file " + path_ +
          " is damaged and cannot be moved aside: " + errnoText(errno));
      return false;
    }
  }
  if (!root) {
    root.reset(plist_new_dict());
  }
  // The dictionary takes over the new node, which is freed together with root; a value already
  // under the key is replaced.
  plist_dict_set_item(root.get(), std::string(key).c_str(), plist_new_bool(value ? 1 : 0));

  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (xml == nullptr) {
    log("cannot save \"" + std::string(key) + "\": the defaults could not be written as a property list");
    return false;
  }
  const bool written = writeAtomically(path_, xml, length, problem);
  plist_to_xml_free(xml);
  if (!written) {
    log("cannot save \"" + std::string(key) + "\" to " + path_ + ": " + problem);
    return false;
  }
  stamp_.reset();  // read back at the next call, like any other change
  return true;
}

}  // namespace quillet::harkwell
