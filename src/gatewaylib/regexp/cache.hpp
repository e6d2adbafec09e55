#pragma once
// The caches behind the package: an in-memory store whose entries expire a fixed time after
// they were added, bounded in entries, and the compile and result caches built on it.
//
// Keys are built from length-prefixed parts behind a tag of the matching flavour, so two
// different argument lists can never share an entry (pattern "a" with input "bc" is not
// pattern "ab" with input "c"). The 1,024-byte key limit counts the bytes of the parts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gatewaylib/regexp/regexp.hpp"

namespace orv::gatewaylib::regexp {

using SteadyTime = std::chrono::steady_clock::time_point;
using Clock = std::function<SteadyTime()>;

inline constexpr std::chrono::seconds kDefaultCacheItemTTL{60};
inline constexpr std::size_t kMaxKeySize = 1024;    // longer keys bypass the cache
inline constexpr std::size_t kMaxValueSize = 2048;  // bytes of a text, elements of a list
// Entries per cache: request paths are chosen from outside and must not grow memory unbounded.
inline constexpr std::size_t kDefaultMaxEntries = 8192;

struct CacheSettings {
  std::chrono::nanoseconds ttl = kDefaultCacheItemTTL;
  bool enabled = true;
  std::size_t max_entries = kDefaultMaxEntries;
  Clock clock;  // the steady clock when empty
};

// Entries live `ttl` from when they were added (a hit does not extend them). Adding never
// replaces a live entry. With one lifetime per store, insertion order is expiry order: expired
// entries are dropped from the front whenever something is added, and a full store drops its
// oldest entry.
template <class V>
class ExpiringStore {
 public:
  explicit ExpiringStore(const CacheSettings& s)
      : ttl_(s.ttl), max_entries_(s.max_entries == 0 ? 1 : s.max_entries), clock_(s.clock) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  }

  std::optional<V> Get(std::string_view key) const {
    SteadyTime now = clock_();
    std::shared_lock lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end() || it->second->expires <= now) return std::nullopt;
    return it->second->value;
  }

  void Add(std::string_view key, V value) {
    SteadyTime now = clock_();
    std::unique_lock lock(mu_);
    while (!order_.empty() && order_.front().expires <= now) Erase(order_.begin());
    if (auto it = index_.find(key); it != index_.end()) return;  // live: the first add wins
    if (index_.size() >= max_entries_) Erase(order_.begin());
    order_.push_back(Node{std::string(key), std::move(value), now + ttl_});
    auto last = std::prev(order_.end());
    index_.emplace(std::string_view(last->key), last);
  }

  std::size_t Size() const {
    std::shared_lock lock(mu_);
    return index_.size();
  }

 private:
  struct Node {
    std::string key;
    V value;
    SteadyTime expires;
  };
  using Iter = typename std::list<Node>::iterator;

  void Erase(Iter it) {
    index_.erase(std::string_view(it->key));
    order_.erase(it);
  }

  std::chrono::nanoseconds ttl_;
  std::size_t max_entries_;
  Clock clock_;
  mutable std::shared_mutex mu_;
  std::list<Node> order_;
  std::unordered_map<std::string_view, Iter> index_;
};

class KeyBuilder {
 public:
  KeyBuilder& Reset();
  KeyBuilder& AppendTag(Mode mode);  // not counted in ContentSize
  KeyBuilder& AppendString(std::string_view part);
  KeyBuilder& AppendBytes(std::string_view part) { return AppendString(part); }
  KeyBuilder& AppendInt(std::int64_t n);  // in decimal, "-" for negative numbers
  std::string Key() const { return buf_; }
  std::string_view UnsafeKey() const { return buf_; }
  std::size_t ContentSize() const { return content_size_; }

 private:
  std::string buf_;
  std::size_t content_size_ = 0;
};

// A builder of the calling thread's pool, given back when the lease ends (a replacement
// function may itself use a cached operation, so one builder per thread is not enough).
class PooledKey {
 public:
  PooledKey();
  ~PooledKey();
  PooledKey(const PooledKey&) = delete;
  PooledKey& operator=(const PooledKey&) = delete;
  KeyBuilder& operator*() { return *builder_; }
  KeyBuilder* operator->() { return builder_.get(); }

 private:
  std::unique_ptr<KeyBuilder> builder_;
};

inline std::size_t StoredSize(bool) { return 0; }
inline std::size_t StoredSize(const std::string& s) { return s.size(); }
template <class T>
std::size_t StoredSize(const std::vector<T>& v) {
  return v.size();
}

template <class V>
class ResultCache {
 public:
  explicit ResultCache(const CacheSettings& s = {}) : enabled_(s.enabled), store_(s) {}

  // The cached result for the key, or compute()'s, stored when the key and the result are
  // within their limits.
  template <class Compute>
  V Do(const KeyBuilder& key, Compute&& compute) {
    if (!enabled_ || key.ContentSize() > kMaxKeySize) return compute();
    if (auto hit = store_.Get(key.UnsafeKey())) return std::move(*hit);
    V result = compute();
    if (StoredSize(result) <= kMaxValueSize) store_.Add(key.UnsafeKey(), result);
    return result;
  }
  std::size_t Size() const { return store_.Size(); }

 private:
  bool enabled_;
  ExpiringStore<V> store_;
};

class CompileCache {
 public:
  CompileCache(Mode mode, const CacheSettings& s = {})
      : mode_(mode), enabled_(s.enabled), store_(s) {}

  // A hit gives a wrapper with FromCache set, sharing the cached expression (which nothing
  // changes); a compile error is returned and not stored.
  Result<Regexp> Do(std::string_view pattern);
  Result<Regexp> DoNoCache(std::string_view pattern) const {
    return CompileNoCache(pattern, mode_);
  }
  std::size_t Size() const { return store_.Size(); }

 private:
  Mode mode_;
  bool enabled_;
  ExpiringStore<std::shared_ptr<const re2::RE2>> store_;
};

// The package's caches, made on first use.
struct PackageCaches {
  CompileCache compile{Mode::kLeftmostFirst};
  CompileCache compile_posix{Mode::kPosix};
  ResultCache<bool> match_string;
  ResultCache<bool> match;
  ResultCache<std::string> replace_all_string;
  ResultCache<std::string> replace_all_literal_string;
  ResultCache<std::string> replace_all_string_func;
  ResultCache<std::vector<std::string>> find_string_submatch;
  ResultCache<std::vector<std::string>> find_all_string;
  ResultCache<std::vector<std::vector<std::string>>> find_all_string_submatch;
};
PackageCaches& Caches();

}  // namespace orv::gatewaylib::regexp
