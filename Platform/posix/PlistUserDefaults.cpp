#include "Platform/posix/PlistUserDefaults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Library/AtomicFile.h"
#include "Library/PropertyList.h"

namespace quillet {

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string("/tmp");
}

}  // namespace

std::string PlistUserDefaults::defaultsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = config && *config == '/' ? std::string(config) : homeFolder() + "/.config";
  return base + "/quillet";
}

PlistUserDefaults::PlistUserDefaults(const std::string& domain, LogFunction log)
    : PlistUserDefaults(domain, defaultsFolder() + "/" + domain + ".plist", std::move(log)) {}

PlistUserDefaults::PlistUserDefaults(std::string domain, std::string filePath, LogFunction log)
    : domain_(std::move(domain)), path_(std::move(filePath)), log_(std::move(log)) {
  read();
}

void PlistUserDefaults::read() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    return;  // no defaults saved yet
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::optional<ScriptValue> plist = propertyListFromData(buffer.str());
  if (plist && plist->recordIf()) {
    values_ = *plist->recordIf();
    return;
  }
  std::string aside = path_ + ".damaged-" + std::to_string(std::time(nullptr));
  std::error_code error;
  std::filesystem::rename(path_, aside, error);
  if (log_) {
    log_("User defaults of " + domain_ + " in " + path_ + " are damaged; " +
         (error ? "could not move them aside (" + error.message() + ")" : "moved them to " + aside) +
         " and starting empty");
  }
}

std::optional<ScriptValue> PlistUserDefaults::objectForKey(std::string_view key) const {
  if (const ScriptValue* value = values_.find(key)) {
    return *value;
  }
  return std::nullopt;
}

void PlistUserDefaults::setObject(std::string_view key, const ScriptValue& value) {
  values_.set(std::string(key), value);
}

void PlistUserDefaults::removeObjectForKey(std::string_view key) { values_.erase(RecordKey(std::string(key))); }

bool PlistUserDefaults::synchronize() {
  // The binary form holds every text exactly (control characters, bytes
  // that are not UTF-8, NUL), where XML holds some of them only as a file
  // other tools refuse. Files of the XML form written earlier still read.
  std::optional<std::string> data = binaryDataFromPropertyList(ScriptValue(values_));
  if (!data) {
    if (log_) {
      log_("User defaults of " + domain_ + " hold a value without a property-list form; not saved");
    }
    return false;
  }
  std::error_code error;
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
