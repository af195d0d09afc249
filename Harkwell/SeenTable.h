// The notifications seen so far in a run, kept as fixed-size digests of their keys in a table of bounded
// size that forgets the least recently seen key first. So what a bus peer sends can never grow it: a
// thousand signals with megabyte names cost what a thousand short ones cost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace quillet::harkwell {

/// How many keys the table holds by default: about 7 MB at most, far more distinct names and objects
/// than a desktop session broadcasts in a day.
inline constexpr std::size_t kDefaultSeenCapacity = 65536;

/// The first 128 bits of the SHA-256 of a notification key.
///
/// Two different keys share a digest with a chance of about n² / 2¹²⁹ among n keys held, below 10⁻²⁸
/// for a full table; and since SHA-256 resists collisions, a peer cannot craft a name that hides someone
/// else's notification either.
using KeyDigest = std::array<std::uint64_t, 2>;

/// The digest of the key `name`, followed directly by `object` when there is one. Equal to the digest of
/// the concatenated text, without building it.
KeyDigest keyDigest(std::string_view name, std::optional<std::string_view> object = std::nullopt);

class SeenTable {
 public:
  /// A table that holds at most `capacity` keys (at least one).
  explicit SeenTable(std::size_t capacity = kDefaultSeenCapacity);

  /// Whether `digest` is in the table. Does not count as seeing it.
  bool contains(const KeyDigest& digest) const { return entries_.contains(digest); }

  /// Records `digest` as the most recently seen key, forgetting the least recently seen one when the
  /// table is full.
  void see(const KeyDigest& digest);

  void clear();
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct DigestHash {
    // The digest is already uniformly distributed: any 64 bits of it hash well.
    std::size_t operator()(const KeyDigest& digest) const noexcept { return static_cast<std::size_t>(digest[0]); }
  };
  using Order = std::list<KeyDigest>;  // most recently seen first

  std::size_t capacity_;
  Order order_;
  std::unordered_map<KeyDigest, Order::iterator, DigestHash> entries_;
};

}  // namespace quillet::harkwell
