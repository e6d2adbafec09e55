#pragma once
// The node's cache of resolved upstream names, made from the `dns_cache` settings: one for the
// process, made again when the settings change (a reload that changes them starts it empty).
#include <memory>

#include "gatewaylib/config/config.hpp"
#include "platform/http/client/dns_cache.hpp"

namespace orv::gatewaylib::proxy {

// Null when the settings do not enable the cache.
std::shared_ptr<platform::http::DnsCache> NodeDnsCache(const config::DnsCacheConfig& settings);

}  // namespace orv::gatewaylib::proxy
