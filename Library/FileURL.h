// File URLs and the path pieces the info records take from a bundle path.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

/// The file URL of an absolute path: "file://" and the path with every byte
/// outside the unreserved characters, "/" and "!$&'()*+,;=:@~" escaped as
/// %XX (upper-case hex). A folder's URL ends with "/", as the platform writes
/// a bundle URL.
std::string fileURLStringFromPath(std::string_view path, bool isDirectory);

/// The path without the slashes that end it ("/" stays "/").
std::string pathWithoutTrailingSlashes(std::string_view path);

/// The last component of a path, ignoring slashes at its end; "/" for the
/// root and "" for an empty path.
std::string lastPathComponent(std::string_view path);

/// The last component's extension: what follows its last ".", unless that
/// "." is the component's first character; "" when there is none.
std::string pathExtension(std::string_view path);

/// The path with its last component's extension (and the "." before it)
/// removed; the path itself when the last component has no extension.
std::string stringByDeletingPathExtension(std::string_view path);

}  // namespace quillet
