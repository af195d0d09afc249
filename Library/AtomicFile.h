// Atomic replacement of a file's contents.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

/// Writes `data` to a temporary file in the folder of `path` (of its target,
/// when `path` is a symbolic link), flushes it, and renames it over the old
/// file, keeping the old file's permission bits. Answers whether it worked;
/// on failure the old file is untouched and no temporary file is left.
bool writeFileAtomically(const std::string& path, std::string_view data);

}  // namespace quillet
