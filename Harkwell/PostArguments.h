// The command line of harkwell-post, and the `Posted` arguments it stands for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Harkwell/GlibPtr.h"

namespace quillet::harkwell {

/// One user-information entry as given: "KEY=TEXT" (a text) or "KEY:=VALUE" (GVariant text format).
struct PostEntry {
  std::string key;
  std::string value;
  bool typed = false;
};

struct PostCommand {
  std::string name;
  std::string object;
  std::vector<PostEntry> entries;
  std::size_t repeat = 1;
  bool numbered = false;  ///< --repeat was given: "{n}" in the arguments becomes the post's number
  bool help = false;
};

/// The upper bound of --repeat.
inline constexpr std::size_t kMaxRepeat = 100000000;

/// Reads the arguments after the program name. Returns false, with `error` set, for a usage error.
bool parsePostArguments(const std::vector<std::string>& arguments, PostCommand& command, std::string& error);

/// The arguments of `Posted` for post number `number` (counted from 1): name, object, user information.
/// Returns null, with `error` set, when a typed value does not parse or cannot travel over the bus.
VariantPtr postedArguments(const PostCommand& command, std::size_t number, std::string& error);

/// The usage text of harkwell-post.
extern const char* const kPostUsage;

}  // namespace quillet::harkwell
