/*
 * Loads a domain's property-list file into a record in memory when constructed, serves and changes
 * values there, and writes the whole record back only in synchronize. A file that exists but
 * cannot be used is renamed first, so a later save does not destroy it. If the rename fails,
 * fileKept_ blocks saving for the object's lifetime, while reads and changes in memory go on.
 */
#include "Platform/posix/PlistUserDefaults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "Library/AtomicFile.h"
#include "Library/PropertyList.h"
#include "Library/RegularFile.h"

namespace quillet {

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string("/tmp");
}

}  // namespace

// Only an absolute XDG_CONFIG_HOME counts; a relative or empty one falls back to ".config" in the
// home folder. With HOME=/home/user that gives "/home/user/.config/quillet".
std::string PlistUserDefaults::defaultsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = config && *config == '/' ? std::string(config) : homeFolder() + "/.config";
  return base + "/quillet";
}

PlistUserDefaults::PlistUserDefaults(const std::string& domain, LogFunction log)
    : PlistUserDefaults(domain, defaultsFolder() + "/" + domain + ".plist", std::move(log)) {}

PlistUserDefaults::PlistUserDefaults(std::string domain, std::string filePath, LogFunction log,
                                     std::size_t maxFileBytes)
    : domain_(std::move(domain)), path_(std::move(filePath)), log_(std::move(log)), maxFileBytes_(maxFileBytes) {
  // Runs after all members are set, since it uses the path, the limit and the log, and it decides
  // fileKept_ for the test below.
  read();
  if (!fileKept_) {
    removeStaleTemporaries(path_);
  }
}

void PlistUserDefaults::read() {
  FileReadProblem problem = FileReadProblem::Ok;
  std::optional<std::string> data = readRegularFile(path_, maxFileBytes_, &problem);
  if (!data) {
    if (problem != FileReadProblem::Missing) {  // none is: no defaults saved yet
      fileKept_ = !moveAside(".unreadable", describeFileReadProblem(problem, maxFileBytes_));
    }
    return;
  }
  std::optional<ScriptValue> plist = propertyListFromData(*data);
  // A file that parses but whose top level is not a record, such as a bare array, is treated as
  // damaged too.
  if (plist && plist->recordIf()) {
    values_ = *plist->recordIf();
    return;
  }
  fileKept_ = !moveAside(".damaged", "damaged");
}

bool PlistUserDefaults::moveAside(const std::string& suffix, const std::string& reason) {
  // The name itself moves: a link stays a link, whatever it points to.
  std::string aside = path_ + suffix + "-" + std::to_string(std::time(nullptr));
  // A file moved aside earlier in the same second is not replaced.
  struct stat existing {};
  // lstat also finds a dangling link, which stat would report as missing. The check is needed
  // because rename replaces an existing file: a second "x.plist.damaged-1000" becomes
  // "x.plist.damaged-1000-2".
  for (int n = 2; lstat(aside.c_str(), &existing) == 0; ++n) {
    aside = path_ + suffix + "-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(n);
  }
  std::error_code error;
  std::filesystem::rename(path_, aside, error);
  if (log_) {
    log_("User defaults of " + domain_ + " in " + path_ + " are " + reason + "; " +
         (error ? "could not move them aside (" + error.message() + "), so they are kept and not written over,"
                : "moved them to " + aside) +
         " and starting empty");
  }
  return !error;
}

std::optional<ScriptValue> PlistUserDefaults::objectForKey(std::string_view key) const {
  if (const ScriptValue* value = values_.find(key)) {
    return *value;
  }
  return std::nullopt;
}

// Changes memory only; the value is lost unless synchronize succeeds later.
void PlistUserDefaults::setObject(std::string_view key, const ScriptValue& value) {
  values_.set(std::string(key), value);
}

void PlistUserDefaults::removeObjectForKey(std::string_view key) { values_.erase(RecordKey(std::string(key))); }

bool PlistUserDefaults::synchronize() {
  // The binary form holds every text exactly (control characters, bytes
  // that are not UTF-8, NUL), where XML holds some of them only as a file
  // other tools refuse. Files of the XML form written earlier still read.
  if (fileKept_) {
    if (log_) {
      log_("User defaults of " + domain_ + " not saved: " + path_ + " could not be read and is kept as it is");
    }
    return false;
  }
  std::optional<std::string> data = binaryDataFromPropertyList(ScriptValue(values_));
  if (!data) {
    if (log_) {
      log_("User defaults of " + domain_ + " hold a value without a property-list form; not saved");
    }
    return false;
  }
  // The same limit applies when reading, so a larger file would be moved aside as unreadable at
  // the next start. Refusing it leaves the previous file in place.
  if (data->size() > maxFileBytes_) {
    if (log_) {
      log_("User defaults of " + domain_ + " not saved: " + std::to_string(data->size()) + " bytes are " +
           describeFileReadProblem(FileReadProblem::TooLarge, maxFileBytes_) + ", too large to be read back");
    }
    return false;
  }
  std::error_code error;
  // The result is not examined, as a folder that cannot be made shows up as a failed write just
  // below.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
  if (!writeFileAtomically(path_, *data)) {
    if (log_) {
      log_("Could not write the user defaults of " + domain_ + " to " + path_);
    }
    return false;
  }
  return true;
}

}  // namespace quillet
