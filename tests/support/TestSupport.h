// Helpers shared by the test programs: temporary folders, bundles on disk,
// and a scriptable stand-in for the script engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/ScriptValue.h"
#include "ScriptEngine/ScriptEngine.h"

namespace quillet::test {

/// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

/// Sets environment variables for the object's lifetime, then puts back
/// what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  /// One variable set (or unset, for none) at once.
  ScopedEnvironment(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// Writes a PNG of `width` × `height` pixels, all of one colour (RGBA).
void writePNG(const std::string& path, int width, int height, uint32_t rgba = 0xff0000ff);

/// Creates "<folder>/<name>.app" with the folders of a bundle, and returns its path.
std::string makeBundle(const std::string& folder, const std::string& name);
/// The path of "main.scpt" (or another script) inside a bundle.
std::string scriptPath(const std::string& bundlePath, const std::string& file = "main.scpt");

/// A list of the texts, in order.
List texts(std::initializer_list<const char*> items);

/// A value's text form for failure messages; "<none>" for no value.
std::string shown(const std::optional<ScriptValue>& value);

/// A record with text keys, in the order given.
Record textRecord(std::initializer_list<std::pair<std::string, ScriptValue>> entries);

/// A script engine whose answers a test decides. Loading succeeds for any
/// file that exists; every handler call is recorded.
class FakeScriptEngine final : public ScriptEngine {
 public:
  struct Call {
    std::string path;
    std::string handler;
    std::optional<ae::Descriptor> parameters;
  };
  using Responder = std::function<HandlerOutcome(const Call& call)>;

  std::unique_ptr<ScriptInstance> load(const std::string& path) override;
  HandlerOutcome runHandler(ScriptInstance& instance, const ae::AppleEvent& subroutineEvent) override;
  std::optional<std::string> store(ScriptInstance& instance) override;

  /// Answers every call; by default, a null result.
  Responder respond;
  std::vector<Call> calls;
  int loadCount = 0;
  /// What store() produces; none makes storing fail.
  std::optional<std::string> storedData;
};

/// The outcome of a handler the script does not define.
HandlerOutcome noHandlerOutcome(const std::string& handler);
HandlerOutcome errorOutcome(int64_t number, const std::string& message);

}  // namespace quillet::test
