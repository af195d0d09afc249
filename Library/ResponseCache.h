// A small cache of fetched things by key (a URL): entries live for the
// lifetime their response gave, within a budget of entries and bytes, the
// least recently used going first; a failed fetch is remembered for a while
// so that it is not tried again at once. The clock is given, so the cache
// is tested without waiting.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace quillet {

template <typename Value>
class ResponseCache {
 public:
  struct Limits {
    /// Entries kept at most.
    size_t maxEntries = 64;
    /// Bytes kept at most, as the entries' own sizes add up; an entry
    /// larger than this is not kept at all.
    size_t maxBytes = size_t{16} * 1024 * 1024;
    /// How long a failure is remembered.
    double failureSeconds = 60;
    /// Failures remembered at most (the oldest is forgotten first).
    size_t maxFailures = 256;
  };
  /// Seconds on a monotonic clock.
  using Clock = std::function<double()>;

  enum class Outcome { Miss, Hit, Failed };
  struct Lookup {
    Outcome outcome = Outcome::Miss;
    /// The stored value for a hit.
    Value value{};
  };

  ResponseCache(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

  /// A fresh entry (now the most recently used), a failure remembered for
  /// `key`, or a miss. An entry or failure found past its time is dropped.
  Lookup find(const std::string& key) {
    const double now = clock_();
    if (auto found = index_.find(key); found != index_.end()) {
      auto entry = found->second;
      if (now < entry->expiresAt) {
        entries_.splice(entries_.begin(), entries_, entry);
        return Lookup{Outcome::Hit, entry->value};
      }
      drop(found);
    }
    if (auto failed = failureIndex_.find(key); failed != failureIndex_.end()) {
      if (now < failed->second->until) {
        return Lookup{Outcome::Failed, Value{}};
      }
      failures_.erase(failed->second);
      failureIndex_.erase(failed);
    }
    return Lookup{};
  }

  /// Keeps `value` (of `bytes` bytes) under `key` for `lifetimeSeconds`,
  /// replacing what the key held, and evicts the least recently used
  /// entries until the budget holds. A lifetime of zero or less, or a value
  /// larger than the whole budget, is not kept (and the key's old entry goes).
  void store(const std::string& key, Value value, size_t bytes, double lifetimeSeconds) {
    forget(key);
    if (!(lifetimeSeconds > 0) || bytes > limits_.maxBytes || limits_.maxEntries == 0) {
      return;
    }
    entries_.push_front(Entry{key, std::move(value), bytes, clock_() + lifetimeSeconds});
    index_.emplace(key, entries_.begin());
    bytes_ += bytes;
    while (entries_.size() > limits_.maxEntries || bytes_ > limits_.maxBytes) {
      drop(index_.find(entries_.back().key));
    }
  }

  /// Remembers that fetching `key` failed: finds answer Failed for the
  /// failure time. The key's entry, if any, goes.
  void storeFailure(const std::string& key) {
    forget(key);
    if (limits_.maxFailures == 0 || !(limits_.failureSeconds > 0)) {
      return;
    }
    failures_.push_back(Failure{key, clock_() + limits_.failureSeconds});
    failureIndex_.emplace(key, std::prev(failures_.end()));
    while (failures_.size() > limits_.maxFailures) {
      failureIndex_.erase(failures_.front().key);
      failures_.pop_front();
    }
  }

  /// Drops the key's entry and failure.
  void forget(const std::string& key) {
    if (auto found = index_.find(key); found != index_.end()) {
      drop(found);
    }
    if (auto failed = failureIndex_.find(key); failed != failureIndex_.end()) {
      failures_.erase(failed->second);
      failureIndex_.erase(failed);
    }
  }

  size_t size() const { return entries_.size(); }
  size_t bytes() const { return bytes_; }
  size_t failureCount() const { return failures_.size(); }

 private:
  struct Entry {
    std::string key;
    Value value;
    size_t bytes;
    double expiresAt;
  };
  struct Failure {
    std::string key;
    double until;
  };
  using EntryList = std::list<Entry>;
  using FailureList = std::list<Failure>;

  void drop(typename std::unordered_map<std::string, typename EntryList::iterator>::iterator found) {
    bytes_ -= found->second->bytes;
    entries_.erase(found->second);
    index_.erase(found);
  }

  Limits limits_;
  Clock clock_;
  EntryList entries_;  // most recently used first
  std::unordered_map<std::string, typename EntryList::iterator> index_;
  size_t bytes_ = 0;
  FailureList failures_;  // oldest first
  std::unordered_map<std::string, typename FailureList::iterator> failureIndex_;
};

}  // namespace quillet
