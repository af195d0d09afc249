// File-path text functions and file tests for the path command, with the
// platform's path rules on a Unix system: slashes separate components, a
// leading "~" or "~user" names a home folder, an extension follows the last
// "." of the last component unless that "." starts it (".tiff" has none).
//
// The pure text functions never touch the file system and work on any text;
// the tests, the tilde functions and the symbolic-link functions read it.
// A text holding a NUL names no file: the tests answer false for it, and
// the expanding, resolving and standardizing functions give it back unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::paths {

/// The current user's home folder: $HOME when it is set and not empty, else
/// the password database's entry for the real user; "" when neither knows.
std::string homeDirectory();

/// The home folder of the named user from the password database, or none
/// for an unknown user.
std::optional<std::string> homeDirectoryForUser(const std::string& user);

/// A file or folder exists at the path as written, symbolic links followed
/// (a dangling link does not exist; "~" is not expanded).
bool fileExists(const std::string& path);

/// The path exists (links followed) and is a folder.
bool isDirectory(const std::string& path);

/// The path begins with "/" or "~".
bool isAbsolutePath(std::string_view path);

/// A leading "~" or "~user" replaced by that user's home folder, with the
/// trailing slashes of the result removed; any other path, and a path whose
/// user is unknown, unchanged.
std::string stringByExpandingTildeInPath(std::string_view path);

/// A path that is the current user's home folder, or lies inside it, with
/// that folder replaced by "~" (trailing slashes removed); other paths
/// unchanged. A home folder of "/" is never abbreviated, since every
/// absolute path would become "~/...".
std::string stringByAbbreviatingWithTildeInPath(std::string_view path);

/// The last component, trailing slashes ignored; "/" for the root, "" for "".
std::string lastPathComponent(std::string_view path);

/// What follows the last "." of the last component, or "".
std::string pathExtension(std::string_view path);

/// The path without its last component and the slashes before it; "/" for
/// a component just under the root and for the root, "" for a lone name.
std::string stringByDeletingLastPathComponent(std::string_view path);

/// The path without its trailing slashes and without the last component's
/// extension and the "." before it.
std::string stringByDeletingPathExtension(std::string_view path);

/// The path and the component joined by one slash; runs of slashes in the
/// result become one and a trailing slash goes ("/" stays "/").
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);

/// The path (trailing slashes removed) with "." and the extension appended,
/// slashes tidied as for stringByAppendingPathComponent. None when the path
/// cannot take an extension: an empty path, the root, an empty extension or
/// one that holds a "/".
std::optional<std::string> stringByAppendingPathExtension(std::string_view path, std::string_view extension);

/// The path joined with each component as stringByAppendingPathComponent does.
std::vector<std::string> stringsByAppendingPaths(std::string_view path, const std::vector<std::string>& components);

/// For an absolute path: "~" expanded, every symbolic link that exists
/// resolved, "." and ".." removed, trailing slashes removed, and a leading
/// "/private" dropped when the shorter path exists. Components that do not
/// exist are kept as written. A relative path comes back with only "~"
/// expanded.
std::string stringByResolvingSymlinksInPath(std::string_view path);

/// "~" expanded; empty and "." components dropped (a relative path keeps a
/// leading "."); trailing slashes removed; in an absolute path each ".."
/// taken against the real parent of what precedes it (links resolved); a
/// leading "/private/var/automount", "/var/automount" or "/private" dropped
/// when the shorter path exists. Relative paths keep their "..".
std::string stringByStandardizingPath(std::string_view path);

}  // namespace quillet::paths
