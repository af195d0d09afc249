// The id under which a bundle's running copy is known in the session: its
// GApplication id on the session bus, and the name of its lock without one.
#pragma once

#include <optional>
#include <string>

namespace quillet {

/// A valid GApplication id for the bundle: its CFBundleIdentifier with the
/// characters an id cannot hold replaced, under "org.quillet.app." when it
/// has fewer than two elements; a bundle without an identifier gets its
/// name and a hash of its path, so two such bundles never meet.
std::string applicationIdForBundle(const std::optional<std::string>& bundleIdentifier, const std::string& bundlePath);

}  // namespace quillet
