/*
 * Works on paths purely as bytes: nothing here asks the file system or resolves "." and "..". The
 * extension functions share two helpers, one that views the last component inside the caller's
 * path and one that finds the dot in it, so reading and deleting an extension agree on where it
 * starts.
 */
#include "Library/FileURL.h"

#include <cstdint>

namespace quillet {

namespace {

// Explicit ASCII ranges keep the locale out of it; bytes of 0x80 and above reach the default and
// get escaped.
bool keepsUnescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

/// The start of the last component, and its end before any trailing slashes.
std::string_view lastComponentView(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') {
    --end;
  }
  // The path is empty or all slashes. This "/" is a literal, not a view into the path, so no
  // offset may be computed from it.
  if (end == 0) {
    return path.empty() ? std::string_view() : std::string_view("/");
  }
  size_t slash = path.rfind('/', end - 1);
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

/// Position of the "." that starts the extension within the component, or npos.
size_t extensionDot(std::string_view component) {
  size_t dot = component.rfind('.');
  // A dot in front belongs to the name: ".profile" has no extension, while "a.tar.gz" splits at
  // its last dot.
  if (dot == std::string_view::npos || dot == 0 || component == "/") {
    return std::string_view::npos;
  }
  return dot;
}

}  // namespace

std::string fileURLStringFromPath(std::string_view path, bool isDirectory) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  url.reserve(url.size() + path.size() + 1);
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keepsUnescaped(c)) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  if (isDirectory && (url.size() == 7 || url.back() != '/')) {
    url += '/';
  }
  return url;
}

std::string pathWithoutTrailingSlashes(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') {
    --end;
  }
  return std::string(path.substr(0, end));
}

std::string lastPathComponent(std::string_view path) { return std::string(lastComponentView(path)); }

std::string pathExtension(std::string_view path) {
  std::string_view component = lastComponentView(path);
  size_t dot = extensionDot(component);
  return dot == std::string_view::npos ? std::string() : std::string(component.substr(dot + 1));
}

std::string stringByDeletingPathExtension(std::string_view path) {
  std::string_view component = lastComponentView(path);
  size_t dot = extensionDot(component);
  if (dot == std::string_view::npos) {
    return std::string(path);
  }
  // The component is a view into the path, so its "." sits at a known offset.
  const size_t cut = static_cast<size_t>(component.data() - path.data()) + dot;
  // Trailing slashes go too: in "/a/b.app/" the component starts at 3 and its dot is at 1, so the
  // first 4 bytes, "/a/b", remain.
  return std::string(path.substr(0, cut));
}

}  // namespace quillet
