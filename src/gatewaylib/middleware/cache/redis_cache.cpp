#include "gatewaylib/middleware/cache/redis_cache.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "gatewaylib/middleware/cache/cache_connection.hpp"
#include "gatewaylib/middleware/cache/cache_entry.hpp"
#include "gatewaylib/middleware/cache/cache_key.hpp"
#include "gatewaylib/middleware/cache/entity_tags.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/matching_rule.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "lib/executor/delayed_executor.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/client/response_text.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::gatewaylib::middleware::cache {

// What the step, its lookups in flight and its answer taps share. Background writes hold the
// store alone: the last of these may go on the writer's thread without joining it.
struct CacheRuntime {
  std::shared_ptr<const ApiContext> api;
  std::shared_ptr<const ProxyCallbacks> proxy;
  std::shared_ptr<storage::RedisCluster> store;
  // Stores and deletes, so that no request waits for them.
  lib::DelayedExecutor writes{1, 4096};
};

namespace {

constexpr std::string_view kCachedHeader = "X-Orv-Cached-Response";

log::Entry CacheLog() { return log::Get().WithField("mw", "RedisCacheMiddleware"); }

// A cacheable request: its key (empty when it could not be built: the answer is served but not
// kept) and the path rule that made it cacheable (null for a safe request).
struct Lookup {
  std::string key;
  const apispec::URLSpec* rule = nullptr;
};

bool SafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

void WriteInBackground(CacheRuntime& runtime, std::function<void()> write) {
  if (!runtime.writes.Submit(std::chrono::milliseconds(0), std::move(write))) {
    CacheLog().Warning("Cache write dropped: too many waiting");
  }
}

// The TTL of an answer to keep; nullopt when the upstream does not ask for it to be kept.
std::optional<std::int64_t> KeepFor(const apidef::CacheOptions& options,
                                    const platform::http::Headers& headers) {
  std::int64_t ttl = options.CacheTimeout;
  if (!options.EnableUpstreamCacheControl) return ttl;
  CacheLog().Debug("Upstream control enabled");
  const bool asked = !headers.Get("x-orv-cache-action-set").empty();
  if (!asked) CacheLog().Warning("Upstream cache action not found, not caching");
  const std::string ttl_header = options.CacheControlTTLHeader.empty()
                                     ? std::string("x-orv-cache-action-set-ttl")
                                     : options.CacheControlTTLHeader;
  if (std::string_view text = headers.Get(ttl_header); !text.empty()) {
    CacheLog().Debug("TTL Set upstream");
    std::int64_t value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (read.ec == std::errc() && read.ptr == text.data() + text.size()) {
      ttl = value;
    } else {
      CacheLog().Error("Failed to decode TTL cache value: strconv.Atoi: parsing \"" +
                       std::string(text) + "\": invalid syntax");
    }
  }
  if (!asked) return std::nullopt;
  return ttl;
}

// Serves the request through the proxy; the answer is kept when its status is one the API caches.
void ServeMiss(const std::shared_ptr<CacheRuntime>& runtime, Exchange& x, const Lookup& lookup) {
  if (lookup.key.empty()) return runtime->proxy->serve_with_cache(x, nullptr);
  const auto& options = runtime->api->spec->def().CacheOptions;
  std::vector<int> codes = options.CacheOnlyResponseCodes;
  if (lookup.rule && !lookup.rule->CacheConfig.CacheOnlyResponseCodes.empty()) {
    codes = lookup.rule->CacheConfig.CacheOnlyResponseCodes;
  }
  auto tap = std::make_shared<const AnswerTap>(
      [runtime, key = lookup.key, codes = std::move(codes), head = x.request.method == "HEAD"](
          int status, const platform::http::Headers& headers, std::string_view body) {
        if (!codes.empty() && std::find(codes.begin(), codes.end(), status) == codes.end()) return;
        const auto ttl = KeepFor(runtime->api->spec->def().CacheOptions, headers);
        if (!ttl) return;
        CacheLog().Debug("Caching request to redis");
        CacheLog().Debug("Cache TTL is:" + std::to_string(*ttl));
        std::string value = EncodeEntry(AnswerWire(status, headers, body, head), getTimeTTL(*ttl));
        WriteInBackground(*runtime, [store = runtime->store, key, value = std::move(value),
                                     ttl = *ttl] { (void)store->SetKey(key, value, ttl); });
      });
  runtime->proxy->serve_with_cache(x, std::move(tap));
}

// Answers from what was read under the key (nullopt: nothing was).
void Answer(const std::shared_ptr<CacheRuntime>& runtime, Exchange& x, const Lookup& lookup,
            std::optional<std::string> value) {
  if (!value) {
    CacheLog().Debug("Cache enabled, but record not found");
    return ServeMiss(runtime, x, lookup);
  }
  auto entry = decodePayload(*value);
  std::optional<platform::http::ResponseText> kept;
  if (entry && !entry->wire.empty() && !isTimeStampExpired(entry->expiry)) {
    auto parsed = platform::http::ParseResponseText(entry->wire, x.request.method == "HEAD");
    if (parsed) {
      kept = std::move(*parsed);
    } else {
      CacheLog().Error("Could not create response object: " + parsed.error().message);
    }
  }
  if (!kept) {
    // Deleted, and this request served without keeping its answer: the next one keeps anew.
    WriteInBackground(*runtime,
                      [store = runtime->store, key = lookup.key] { (void)store->DeleteKey(key); });
    return ServeMiss(runtime, x, Lookup{});
  }
  CacheLog().Debug("Cache got: " + std::to_string(kept->status) + " answer of " +
                   std::to_string(kept->body.size()) + " bytes");
  StoredAnswer stored{kept->status, std::move(kept->headers), std::move(kept->body),
                      std::move(entry->wire)};
  x.response.Header().Set(kCachedHeader, "1");
  if (NoneMatchHits(x.request.headers.Get("If-None-Match"), stored.headers.Get("Etag"))) {
    stored.status = 304;
    stored.body.clear();
  }
  runtime->proxy->write_stored(x, stored);
}

// A lookup waiting on the I/O thread's pipelined connection; it answers from that thread, and
// so do the lookups of the same key that came while it waited (they share its read).
class PipelinedLookup final : public platform::redis::PipelinedConnection::Waiter,
                              public std::enable_shared_from_this<PipelinedLookup> {
 public:
  PipelinedLookup(std::shared_ptr<CacheRuntime> runtime, Exchange& x, Lookup lookup,
                  std::shared_ptr<platform::http::AnswerCompletion> completion)
      : runtime_(std::move(runtime)),
        request_(x.request),
        response_(x.response),
        context_(x.ShareContext()),
        lookup_(std::move(lookup)),
        completion_(std::move(completion)) {}

  platform::redis::Reply reply;
  std::string redis_key;
  std::vector<std::shared_ptr<PipelinedLookup>> followers;

  void Replied(Status status) override;

  // Answers this request from the value read (nullopt: nothing was).
  void Finish(std::optional<std::string> value) {
    if (completion_->ClientGone()) return completion_->Complete();
    Exchange x{request_, response_, *context_, *runtime_->api, false, &context_};
    const int claims = response_.AnswerLaterCalls();
    Answer(runtime_, x, lookup_, std::move(value));
    // An answer the proxy gives later (forwarding) has taken the completion over.
    if (response_.AnswerLaterCalls() == claims) completion_->Complete();
  }

 private:
  std::shared_ptr<CacheRuntime> runtime_;
  platform::http::Request& request_;
  platform::http::Response& response_;
  std::shared_ptr<ctx::RequestContext> context_;
  Lookup lookup_;
  std::shared_ptr<platform::http::AnswerCompletion> completion_;
};

// The lookups of this I/O thread waiting on its connection, by the Redis key they read. A
// connection replaced (the cache moved at a reload) lets its waiters go: they are forgotten.
struct ThreadLookups {
  platform::redis::PipelinedConnection* connection = nullptr;
  std::unordered_map<std::string, std::shared_ptr<PipelinedLookup>> waiting;

  static ThreadLookups& Mine() {
    thread_local ThreadLookups lookups;
    return lookups;
  }
};

void PipelinedLookup::Replied(Status status) {
  auto self = shared_from_this();
  auto& waiting = ThreadLookups::Mine().waiting;
  if (auto found = waiting.find(redis_key); found != waiting.end() && found->second == self) {
    waiting.erase(found);
  }
  std::optional<std::string> value;
  if (status && reply.type == platform::redis::Reply::Type::String) value = std::move(reply.str);
  for (const auto& follower : followers) follower->Finish(value);
  Finish(std::move(value));
}

// Sends the lookup on the calling I/O thread's connection, or joins one of the same key already
// waiting there; false when it cannot wait here (the step then goes on on a worker).
bool LookUpOnLoop(const std::shared_ptr<CacheRuntime>& runtime, Exchange& x, Lookup& lookup) {
  // A session written back after the step would be written from a worker: not here.
  if (x.request.io_context == nullptr || x.context.SessionUpdateScheduled()) return false;
  auto* connection =
      ThreadCacheConnection(*x.request.io_context, *runtime->api->spec->GlobalConfig);
  if (connection == nullptr) return false;
  auto completion = x.response.AnswerLater();
  if (!completion) return false;
  auto& lookups = ThreadLookups::Mine();
  if (lookups.connection != connection) {
    lookups.waiting.clear();
    lookups.connection = connection;
  }
  std::string redis_key = runtime->store->FixKey(lookup.key);
  auto waiting = std::make_shared<PipelinedLookup>(runtime, x, std::move(lookup), completion);
  if (auto leader = lookups.waiting.find(redis_key); leader != lookups.waiting.end()) {
    leader->second->followers.push_back(std::move(waiting));
    return true;
  }
  waiting->redis_key = redis_key;
  lookups.waiting.emplace(redis_key, waiting);
  const platform::redis::Command get = {"GET", std::move(redis_key)};
  connection->Send(std::span<const platform::redis::Command>(&get, 1),
                   std::span<platform::redis::Reply>(&waiting->reply, 1), waiting);
  return true;
}

}  // namespace

RedisCacheMiddleware::RedisCacheMiddleware(std::shared_ptr<const ApiContext> api,
                                           std::shared_ptr<const ProxyCallbacks> proxy)
    : runtime_(std::make_shared<CacheRuntime>()) {
  runtime_->api = std::move(api);
  runtime_->proxy = std::move(proxy);
  if (runtime_->api && runtime_->api->stores) runtime_->store = runtime_->api->stores->cache;
}

RedisCacheMiddleware::~RedisCacheMiddleware() = default;

bool RedisCacheMiddleware::EnabledForSpec(const ApiContext&) {
  if (!runtime_->store || !runtime_->proxy) {
    CacheLog().Error("Response cache asked for, but no cache store or proxy: not caching");
    return false;
  }
  return true;
}

Outcome RedisCacheMiddleware::ProcessRequest(Exchange& x, const Json&) {
  const auto& definition = x.api.spec->def();
  Lookup lookup;
  if (!(definition.CacheOptions.CacheAllSafeRequests && SafeMethod(x.request.method))) {
    lookup.rule = middleware::MatchingRule(x, apispec::URLStatus::kCached);
    if (lookup.rule == nullptr) return Outcome::Next();
  }
  if (middleware::BodyReadWouldBlock(x)) return Outcome::WouldBlock();
  const std::string key_name = CacheKeyName(x);
  const std::string regex = lookup.rule ? lookup.rule->CacheConfig.CacheKeyRegex : std::string();
  auto key = CreateCheckSum(x, key_name, regex, getCacheKeyFromHeaders(x.request, definition));
  if (!key) {
    CacheLog().Debug("Error creating checksum. Skipping cache check");
    ServeMiss(runtime_, x, Lookup{});
    return Outcome::Answered();
  }
  // The node's cache store prefixes "cache-": with the API id in front, the stored key is
  // "cache-" + API id + API id + caller + digest, the form the control API's invalidation reads.
  lookup.key = definition.APIID + *key;
  if (!x.may_block) {
    return LookUpOnLoop(runtime_, x, lookup) ? Outcome::Answered() : Outcome::WouldBlock();
  }
  auto value = runtime_->store->GetKey(lookup.key);
  Answer(runtime_, x, lookup, value ? std::optional<std::string>(std::move(*value)) : std::nullopt);
  return Outcome::Answered();
}

}  // namespace orv::gatewaylib::middleware::cache
