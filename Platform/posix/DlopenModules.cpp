// Modules over the dynamic loader: dlopen once per name, never closed.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Modules.h"

namespace quillet {

namespace {

class LoadedModule final : public Module {
 public:
  LoadedModule(void* handle, std::string origin) : handle_(handle), origin_(std::move(origin)) {}
  void* symbol(const char* name) const override { return dlsym(handle_, name); }
  const std::string& origin() const override { return origin_; }

 private:
  void* handle_;
  std::string origin_;
};

struct Registry {
  std::mutex mutex;
  // A name maps to its module, or to null once it failed to load.
  std::map<std::string, std::unique_ptr<LoadedModule>, std::less<>> modules;
  ModuleLog log;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: worker threads may load late
  return *instance;
}

void report(Registry& state, const std::string& line) {
  if (state.log) {
    state.log(line);
  } else {
    std::fprintf(stderr, "quillet: %s\n", line.c_str());
  }
}

std::string lastError() {
  const char* error = dlerror();
  return error ? error : "unknown error";
}

// Opens the project's module `name` from the first folder that has it;
// `why` says what went wrong when none does.
void* openProjectModule(const std::string& name, std::string& origin, std::string& why) {
  const std::string file = name + ".so";
  std::string searched;
  for (const std::string& folder : moduleFolders()) {
    std::string path = folder;
    path.append("/").append(file);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
      searched.append(searched.empty() ? "" : ", ").append(folder);
      continue;
    }
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      why = lastError();
      return nullptr;
    }
    origin = path;
    return handle;
  }
  why = file + " is in none of " + (searched.empty() ? std::string("the module folders") : searched);
  return nullptr;
}

}  // namespace

std::vector<std::string> moduleFolders() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {QUILLET_BUILD_MODULE_FOLDER, QUILLET_INSTALLED_MODULE_FOLDER};
  }
  const std::filesystem::path folder = executable.parent_path();
  std::vector<std::string> folders{folder.string(), (folder.parent_path() / "lib" / "quillet").string()};
  // A copy of the program put elsewhere (inside a bundle) still finds the
  // modules of the build or the installation it came from.
  for (const char* known : {QUILLET_BUILD_MODULE_FOLDER, QUILLET_INSTALLED_MODULE_FOLDER}) {
    if (std::find(folders.begin(), folders.end(), known) == folders.end()) {
      folders.emplace_back(known);
    }
  }
  return folders;
}

void setModuleLog(ModuleLog log) {
  Registry& state = registry();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.log = std::move(log);
}

const Module* loadModule(std::string_view name, std::initializer_list<const char*> entrySymbols) {
  Registry& state = registry();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (auto found = state.modules.find(name); found != state.modules.end()) {
    return found->second.get();
  }
  const std::string key(name);
  std::string origin = key;
  std::string why;
  void* handle = nullptr;
  if (key.find(".so") != std::string::npos) {
    handle = dlopen(key.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      why = lastError();
    }
  } else {
    handle = openProjectModule(key, origin, why);
  }
  for (const char* entry : entrySymbols) {
    if (handle != nullptr && dlsym(handle, entry) == nullptr) {
      why = origin + " has no entry " + entry;
      dlclose(handle);
      handle = nullptr;
    }
  }
  std::unique_ptr<LoadedModule>& slot = state.modules[key];
  if (handle == nullptr) {
    report(state, "The library " + key + " is absent (" + why + "); what needs it fails");
    return nullptr;
  }
  slot = std::make_unique<LoadedModule>(handle, origin);
  return slot.get();
}

}  // namespace quillet
