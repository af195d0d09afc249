// The user defaults of the application's own domain: a property-list record
// kept between launches.
#pragma once

#include <optional>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  /// The value under `key`; none when there is none.
  virtual std::optional<ScriptValue> objectForKey(std::string_view key) const = 0;
  /// Sets a property-list value (text, number, list, record with text keys).
  virtual void setObject(std::string_view key, const ScriptValue& value) = 0;
  virtual void removeObjectForKey(std::string_view key) = 0;
  /// Writes the domain to its permanent store now; answers whether it worked.
  virtual bool synchronize() = 0;
};

}  // namespace quillet
