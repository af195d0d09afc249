/*
 * Gives tests scratch folders and files, environment variables that are put back, script values,
 * images, and a script engine that runs no script. The engine's load hands out an instance that
 * holds just its path; runHandler reads that path back, records the call in calls and takes its
 * answer from respond when one is set. A failed outcome carries an error in place of a result.
 */
#include "tests/support/TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sstream>
#include <stdexcept>

#include "Library/TextForm.h"

namespace quillet::test {

namespace {

// Carries the path from load to runHandler, so a recorded call tells which script it went to.
class FakeInstance final : public ScriptInstance {
 public:
  explicit FakeInstance(std::string p) : path(std::move(p)) {}
  std::string path;
};

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the pattern itself becomes the new folder's
  // path.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal is reported here instead of thrown, which in a destructor
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& contents) {
  // An ofstream creates the file but not its folders, so missing parents are made first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  // A file that could not be opened adds nothing here, so it reads as an empty string, just like
  // an empty file.
  buffer << in.rdbuf();
  return buffer.str();
}

std::string makeBundle(const std::string& folder, const std::string& name) {
  std::string bundle = folder + "/" + name + ".app";
  std::filesystem::create_directories(bundle + "/Contents/Resources/Scripts");
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  return bundle;
}

std::string scriptPath(const std::string& bundlePath, const std::string& file) {
  return bundlePath + "/Contents/Resources/Scripts/" + file;
}

std::unique_ptr<ScriptInstance> FakeScriptEngine::load(const std::string& path) {
  // An unreadable path gives null and leaves loadCount alone, so only successful loads are
  // counted.
  if (access(path.c_str(), R_OK) != 0) {
    return nullptr;
  }
  ++loadCount;
  return std::make_unique<FakeInstance>(path);
}

HandlerOutcome FakeScriptEngine::runHandler(ScriptInstance& instance, const ae::AppleEvent& subroutineEvent) {
  Call call;
  // The cast is unchecked: the instance must be one that load made.
  call.path = static_cast<FakeInstance&>(instance).path;
  if (const ae::Descriptor* name = subroutineEvent.param(ae::keyASSubroutineName); name && name->textIf()) {
    call.handler = *name->textIf();
  }
  if (const ae::Descriptor* parameters = subroutineEvent.directParameter()) {
    call.parameters = *parameters;
  }
  // Recorded before respond runs, so a respond that looks at calls finds the current call last.
  calls.push_back(call);
  if (respond) {
    return respond(call);
  }
  // A null descriptor still counts as a result, so without respond each handler succeeds.
  return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
}

std::optional<std::string> FakeScriptEngine::store(ScriptInstance& instance) {
  (void)instance;
  return storedData;
}

Record textRecord(std::initializer_list<std::pair<std::string, ScriptValue>> entries) {
  Record record;
  for (const auto& [key, value] : entries) {
    record.set(key, value);
  }
  return record;
}

HandlerOutcome noHandlerOutcome(const std::string& handler) {
  return errorOutcome(ae::errAEEventNotHandled, "«" + handler + "» : the AppleEvent was not handled by any handler");
}

HandlerOutcome errorOutcome(int64_t number, const std::string& message) {
  ScriptErrorInfo error;
  error.number = number;
  error.message = message;
  error.appName = "Quillet";
  return HandlerOutcome{std::nullopt, error};
}

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

void ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
  // The old value is copied into saved_ before the change, because setenv may invalidate the
  // pointer from getenv. An unset variable is saved as nullopt, which later unsets it again,
  // whereas one set to empty text gets that text back.
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  setVariable(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a variable set twice ends with the value it had before.
  for (size_t i = saved_.size(); i-- > 0;) {
    setVariable(saved_[i].first, saved_[i].second);
  }
}

void writePNG(const std::string& path, int width, int height, uint32_t rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (!pixbuf) {
    throw std::runtime_error("cannot make a pixbuf");
  }
  gdk_pixbuf_fill(pixbuf, rgba);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  // The pixbuf is done with whether or not the save worked, so it is released ahead of the throw.
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot write " + path + ": " + message);
  }
}

List texts(std::initializer_list<const char*> items) {
  List list;
  for (const char* item : items) {
    list.emplace_back(item);
  }
  return list;
}

std::string shown(const std::optional<ScriptValue>& value) { return value ? textForm(*value) : "<none>"; }

}  // namespace quillet::test
