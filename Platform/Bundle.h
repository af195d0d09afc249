// The application's own bundle: its folder and its information file.
#pragma once

#include <string>

#include "Library/ScriptValue.h"

namespace quillet {

class Bundle {
 public:
  virtual ~Bundle() = default;
  /// The bundle folder ("/path/Name.app"), without a trailing slash.
  virtual std::string bundlePath() const = 0;
  /// The resource folder ("/path/Name.app/Contents/Resources").
  virtual std::string resourcePath() const = 0;
  /// The contents of "Contents/Info.plist"; an empty record when there is none.
  virtual const Record& infoDictionary() const = 0;
};

/// The bundle's file name without its ".app" extension ("Hello" for
/// "/path/Hello.app"): the application's name when nothing better is known.
std::string bundleName(const std::string& bundlePath);

}  // namespace quillet
