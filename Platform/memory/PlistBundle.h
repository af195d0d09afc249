// A bundle folder on disk whose information is read once from its
// Contents/Info.plist.
#pragma once

#include <string>

#include "Platform/Bundle.h"

namespace quillet::memory {

class PlistBundle final : public Bundle {
 public:
  /// A bundle at `bundlePath`; its information comes from
  /// "Contents/Info.plist" when that file exists and parses.
  explicit PlistBundle(std::string bundlePath);

  std::string bundlePath() const override { return path; }
  std::string resourcePath() const override { return path + "/Contents/Resources"; }
  const Record& infoDictionary() const override { return info; }

  std::string path;
  Record info;
};

}  // namespace quillet::memory
