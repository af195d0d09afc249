/*
 * Reads a bundle's information once, at construction; a missing file or a root that is no record
 * leaves it empty.
 */
#include "Platform/memory/PlistBundle.h"

#include "Library/PropertyList.h"

namespace quillet::memory {

PlistBundle::PlistBundle(std::string bundlePath) : path(std::move(bundlePath)) {
  // "/a/b//" becomes "/a/b", while a lone "/" stays.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  if (auto plist = propertyListFromFile(path + "/Contents/Info.plist")) {
    if (const Record* record = plist->recordIf()) {
      info = *record;
    }
  }
}

}  // namespace quillet::memory
