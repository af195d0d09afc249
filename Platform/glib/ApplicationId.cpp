/*
 * Builds a valid GApplication id from a bundle's identifier, or from its name and path when the
 * identifier yields no elements. The text is split at dots, each element is cleaned, and the
 * joined result is prefixed, shortened and finally checked by GLib, with a fixed id as the last
 * resort.
 */
#include "Platform/glib/ApplicationId.h"

#include <cstdio>
#include <functional>
#include <gio/gio.h>
#include <string_view>
#include <vector>

#include "Platform/Bundle.h"

namespace quillet {

namespace {

constexpr std::string_view kIdPrefix = "org.quillet.app.";
constexpr std::size_t kMaxIdLength = 255;

bool isIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One element of an application id: only the characters an id may hold, and
// never a leading digit.
std::string idElement(std::string_view text) {
  // Works byte by byte: "3d app" becomes "_3d_app", and a two-byte UTF-8 letter becomes two
  // underscores.
  std::string element;
  element.reserve(text.size() + 1);
  if (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    element += '_';
  }
  for (char c : text) {
    element += isIdCharacter(c) ? c : '_';
  }
  return element;
}

std::string idFromElements(const std::vector<std::string>& elements) {
  std::string id;
  for (const std::string& element : elements) {
    if (!id.empty()) {
      id += '.';
    }
    id += element;
  }
  return id;
}

}  // namespace

std::string applicationIdForBundle(const std::optional<std::string>& bundleIdentifier, const std::string& bundlePath) {
  std::vector<std::string> elements;
  if (bundleIdentifier) {
    std::string_view rest = *bundleIdentifier;
    // Empty elements are dropped, since an id may not hold them: "a..b" gives "a" and "b".
    while (!rest.empty()) {
      const std::size_t dot = rest.find('.');
      const std::string element = idElement(rest.substr(0, dot));
      if (!element.empty()) {
        elements.push_back(element);
      }
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
  }
  std::string id;
  if (elements.empty()) {
    // No identifier: the name alone would make unrelated bundles of the same
    // name one application.
    const std::string name = idElement(bundleName(bundlePath));
    const std::size_t hash = std::hash<std::string>{}(bundlePath);
    // Sixteen hex digits, the width of a 64-bit size_t, and the closing NUL.
    char hashText[17];
    std::snprintf(hashText, sizeof hashText, "%016zx", hash);
    id = std::string(kIdPrefix) + (name.empty() ? "_" : name) + "_" + hashText;
  } else {
    id = idFromElements(elements);
    // An id needs at least one dot: "Viewer" alone becomes "org.quillet.app.Viewer".
    if (elements.size() < 2) {
      id.insert(0, kIdPrefix);
    }
  }
  if (id.size() > kMaxIdLength) {
    id.resize(kMaxIdLength);
    // The cut can fall just behind a dot, and an id must not end with one.
    while (!id.empty() && id.back() == '.') {
      id.pop_back();
    }
  }
  if (!g_application_id_is_valid(id.c_str())) {
    id = std::string(kIdPrefix) + "bundle";
  }
  return id;
}

}  // namespace quillet
