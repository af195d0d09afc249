// Atomic replacement of a file's contents.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

/// Writes `data` to a temporary file in the folder of `path` (of its target,
/// when `path` is a symbolic link), flushes it, and renames it over the old
/// file, keeping the old file's permission bits. Answers whether it worked;
/// on failure the old file is untouched and no temporary file is left. A
/// target that exists but is not a regular file (a FIFO, a device, a
/// folder) is never replaced. After the rename, the temporaries that earlier
/// writes of the same file left behind are removed (removeStaleTemporaries).
bool writeFileAtomically(const std::string& path, std::string_view data);

/// Removes what writes of `path` left behind when they were stopped before
/// their rename (a process killed mid-write): in the folder of `path`'s
/// target, the regular files of this user named "." + the target's name +
/// "." + six letters or digits, the temporary names writeFileAtomically
/// makes. Nothing else is touched. Answers how many were removed.
std::size_t removeStaleTemporaries(const std::string& path);

}  // namespace quillet
