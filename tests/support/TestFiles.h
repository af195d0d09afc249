// Temporary folders, files and bundles on disk, and scoped environment variables:
// they need nothing but the C++ library and POSIX, so every test program links them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

/// Creates "<folder>/<name>.app" with the folders of a bundle, and returns its path.
std::string makeBundle(const std::string& folder, const std::string& name);
/// The path of "main.scpt" (or another script) inside a bundle.
std::string scriptPath(const std::string& bundlePath, const std::string& file = "main.scpt");

}  // namespace quillet::test
