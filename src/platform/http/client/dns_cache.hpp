#pragma once
// Resolved upstream addresses kept for a while, so that a name is looked up once per time to
// live rather than once per new connection, and is still served while its name server does
// not answer. Several threads share one cache.
//
//   auto cache = std::make_shared<DnsCache>(std::chrono::seconds(3600), "pick_first");
//   upstream_request.dns_cache = cache;   // the upstream client reads and fills it
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::http {

class DnsCache {
 public:
  using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `strategy` for a name with several addresses: "pick_first" keeps the first, "random"
  // keeps them all and offers them from a random one on, anything else ("no_cache", the
  // default) keeps none of them. A name with one address is always kept.
  DnsCache(std::chrono::seconds ttl, std::string_view strategy, Clock clock = {});

  // The addresses kept for host:port, while they are younger than the time to live.
  std::optional<Endpoints> Lookup(std::string_view host, int port) const;
  // Keeps what a lookup of host:port found, as the strategy says.
  void Store(std::string_view host, int port, const Endpoints& found);

 private:
  enum class Strategy { kNoCache, kPickFirst, kRandom };
  struct Entry {
    Endpoints endpoints;
    std::chrono::steady_clock::time_point stored;
  };
  std::chrono::steady_clock::time_point Now() const;

  std::chrono::seconds ttl_;
  Strategy strategy_;
  Clock clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace orv::platform::http
