/*
 * Keeps one DNS cache in function statics under a mutex and replaces it when the TTL or the
 * address strategy differs from those it was made for. Callers share ownership, so a replaced
 * cache lives on until its last holder lets go.
 */
#include "gatewaylib/proxy/node_dns_cache.hpp"

#include <mutex>

namespace orv::gatewaylib::proxy {

std::shared_ptr<platform::http::DnsCache> NodeDnsCache(const config::DnsCacheConfig& settings) {
  if (!settings.Enabled) return nullptr;
  static std::mutex mu;
  static std::shared_ptr<platform::http::DnsCache> cache;
  static config::DnsCacheConfig made_for;
  std::lock_guard lock(mu);
  if (!cache || made_for.TTL != settings.TTL ||
      made_for.MultipleIPsHandleStrategy != settings.MultipleIPsHandleStrategy) {
    cache = std::make_shared<platform::http::DnsCache>(std::chrono::seconds(settings.TTL),
                                                       settings.MultipleIPsHandleStrategy);
    made_for = settings;
  }
  return cache;
}

}  // namespace orv::gatewaylib::proxy
