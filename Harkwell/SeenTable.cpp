#include "Harkwell/SeenTable.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace quillet::harkwell {

namespace {

void update(GChecksum* checksum, std::string_view text) {
  // g_checksum_update takes a signed length: feed very long texts in parts.
  constexpr std::size_t kPart = std::size_t{1} << 30;
  for (std::size_t at = 0; at < text.size(); at += kPart) {
    const std::size_t length = std::min(kPart, text.size() - at);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data() + at), static_cast<gssize>(length));
  }
}

}  // namespace

KeyDigest keyDigest(std::string_view name, std::optional<std::string_view> object) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  update(checksum, name);
  if (object) {
    update(checksum, *object);
  }
  guint8 bytes[32];
  gsize length = sizeof bytes;
  g_checksum_get_digest(checksum, bytes, &length);
  g_checksum_free(checksum);
  KeyDigest digest{};
  std::memcpy(digest.data(), bytes, sizeof digest);
  return digest;
}

SeenTable::SeenTable(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
  entries_.reserve(std::min<std::size_t>(capacity_, 256));
}

void SeenTable::see(const KeyDigest& digest) {
  if (auto found = entries_.find(digest); found != entries_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return;
  }
  if (entries_.size() >= capacity_) {
    entries_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(digest);
  entries_.emplace(digest, order_.begin());
}

void SeenTable::clear() {
  entries_.clear();
  order_.clear();
}

}  // namespace quillet::harkwell
