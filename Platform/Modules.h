// Optional parts of the host that are loaded when first needed: modules the
// project builds (kept out of the executable so that their libraries cost
// nothing until then) and system libraries looked up by soname.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// A loaded module. It stays loaded for the life of the process.
class Module {
 public:
  virtual ~Module() = default;
  /// The address of the entry symbol `name`; null when the module has none.
  virtual void* symbol(const char* name) const = 0;
  /// The file the module was loaded from, or its soname.
  virtual const std::string& origin() const = 0;
};

/// Where the one line about a module that cannot be loaded goes: standard
/// error unless set. Callable from any thread.
using ModuleLog = std::function<void(std::string_view line)>;

/// The module `name`, loaded once for the process, with every symbol in
/// `entrySymbols` resolved. A name with ".so" in it is a system library
/// looked up by the dynamic loader ("libcurl.so.4"); any other name is a
/// module of the project, the file "NAME.so" in the folders of
/// moduleFolders(). Null when the file is absent or cannot be loaded or an
/// entry symbol is missing: that is reported with one line through the
/// module log, the first time only, and the caller then behaves as the
/// facility failing. Later calls answer the same without loading again.
/// Thread safe.
const Module* loadModule(std::string_view name, std::initializer_list<const char*> entrySymbols = {});

/// The folders searched for the project's modules, in order: the folder of
/// the running executable, then "../lib/quillet" beside it (an installed
/// layout and the build folders), then the module folders of the build and
/// of the installation the program was built for (for a copy of the
/// program placed elsewhere, as inside a bundle).
std::vector<std::string> moduleFolders();

/// Replaces where the lines about absent modules go; an empty function
/// restores standard error.
void setModuleLog(ModuleLog log);

}  // namespace quillet
