#pragma once
// The response cache, the last step of an API with `cache_options.enable_cache`: a request the
// API marks as cacheable (`cache_all_safe_requests` for GET, HEAD and OPTIONS, else a `cache`
// path rule) is answered from Redis when its entry is there, with "X-Orv-Cached-Response: 1"
// (304 when If-None-Match names the kept ETag). On a miss the proxy serves it (the chain's end,
// handed down as ProxyCallbacks) and the answer it relayed is kept, written in the background
// when its status is one the API caches (and the upstream asks for it, with upstream cache
// control). An entry that is expired, not base64 or not an answer is deleted and the request
// served as a miss that keeps nothing. Kept bodies are never logged.
//
// On an I/O thread with a pipelined connection to the cache's Redis, the lookup waits on that
// thread's loop (a hit never leaves it), and lookups of one key that meet there share one read;
// elsewhere (a cluster, a sentinel, TLS) the step runs on a worker and reads through the cache
// store.
#include <memory>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/proxy_callbacks.hpp"

namespace orv::gatewaylib::middleware::cache {

struct CacheRuntime;

class RedisCacheMiddleware : public Middleware {
 public:
  RedisCacheMiddleware(std::shared_ptr<const ApiContext> api,
                       std::shared_ptr<const ProxyCallbacks> proxy);
  ~RedisCacheMiddleware() override;
  std::string Name() const override { return "RedisCacheMiddleware"; }
  bool EnabledForSpec(const ApiContext& api) override;
  // Waits only on a worker: on the I/O thread it reads without blocking or says WouldBlock.
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  std::shared_ptr<CacheRuntime> runtime_;
};

}  // namespace orv::gatewaylib::middleware::cache
