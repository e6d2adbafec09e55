/*
 * Keeps resolved addresses in a map under "host:port", each with the time it was stored. Store
 * chooses by strategy what to keep, while Lookup checks the age and, for the random strategy,
 * picks the starting address. Lookups share the lock and Store takes it alone. An expired entry
 * counts as missing but stays in the map until a store replaces or removes it.
 */
#include "platform/http/client/dns_cache.hpp"

#include <algorithm>
#include <mutex>
#include <random>

namespace orv::platform::http {
namespace {

// At most this many names are kept; past it, the oldest entries make room.
constexpr std::size_t kMostNames = 10000;

std::string KeyOf(std::string_view host, int port) {
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

DnsCache::DnsCache(std::chrono::seconds ttl, std::string_view strategy, Clock clock)
    : ttl_(ttl),
      strategy_(strategy == "pick_first" ? Strategy::kPickFirst
                : strategy == "random"   ? Strategy::kRandom
                                         : Strategy::kNoCache),
      clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point DnsCache::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<DnsCache::Endpoints> DnsCache::Lookup(std::string_view host, int port) const {
  std::shared_lock lock(mu_);
  auto found = entries_.find(KeyOf(host, port));
  if (found == entries_.end() || Now() - found->second.stored >= ttl_) return std::nullopt;
  // Copied under the lock, so that the rotation below works on its own list after the lock is
  // released.
  Endpoints endpoints = found->second.endpoints;
  lock.unlock();
  if (strategy_ == Strategy::kRandom && endpoints.size() > 1) {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, endpoints.size() - 1);
    // Of A, B, C with a pick of 1 the caller gets B, C, A: the start is random, the cyclic order
    // stays.
    std::rotate(endpoints.begin(), endpoints.begin() + static_cast<long>(pick(generator)),
                endpoints.end());
  }
  return endpoints;
}

void DnsCache::Store(std::string_view host, int port, const Endpoints& found) {
  // A lookup that found nothing leaves an earlier entry in place, and a time to live of zero or
  // less turns storing off.
  if (found.empty() || ttl_.count() <= 0) return;
  Endpoints kept;
  if (found.size() == 1 || strategy_ == Strategy::kRandom) {
    kept = found;
  } else if (strategy_ == Strategy::kPickFirst) {
    kept = {found.front()};
  } else {
    return;
  }
  const auto now = Now();
  std::unique_lock lock(mu_);
  if (entries_.size() >= kMostNames) {
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.stored >= ttl_; });
    if (entries_.size() >= kMostNames) entries_.erase(entries_.begin());
  }
  entries_[KeyOf(host, port)] = Entry{std::move(kept), now};
}

}  // namespace orv::platform::http
