/*
 * Gives tests throwaway folders, whole-file reads and writes, the folder layout of an app bundle,
 * and environment changes that are undone. TempDir and ScopedEnvironment do their cleanup in their
 * destructors, so both last as long as the object.
 */
#include "tests/support/TestFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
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
  const char* old = std::getenv(name.c_str());
  // None stands for a variable that was not set, so that undoing removes it instead of leaving it
  // empty.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  setVariable(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a variable set twice ends with the value it had before.
  for (size_t i = saved_.size(); i-- > 0;) {
    // An unset variable set to "1" and then "2" has none and "1" saved: it goes back to "1" first
    // and is then removed.
    setVariable(saved_[i].first, saved_[i].second);
  }
}

}  // namespace quillet::test
