#pragma once
// The runtime form of one loaded API: its definition, the compiled path rules of each version
// in matching order, its event handlers and health counters, and its circuit breakers, the one
// part that changes while it serves (each breaker locked on its own, so that requests never lock
// the spec). What the directors change (round robin, discovered hosts) is theirs.
//
//   auto spec = MakeSpec(definition, conf, log);  // compiles; starts the breakers' event tasks
//   auto [allowed, status, meta] = spec->RequestValid(request, context);
//   spec->Release();                            // stops the breakers (also on destruction)
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/ctx/context.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/health/health_checker.hpp"
#include "gatewaylib/apispec/breaker.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "gatewaylib/request/listen_path.hpp"
#include "gatewaylib/regexp/regexp.hpp"
#include "lib/log/logger.hpp"
#include "platform/gotemplate/template_set.hpp"
#include "platform/http/message/message.hpp"

namespace orv::platform::graphql {
class Schema;
}

namespace orv::gatewaylib::apispec {

struct EndPointCacheMeta {
  std::string Method;  // an HTTP method or "SAFE_METHODS"
  std::string CacheKeyRegex;
  std::vector<int> CacheOnlyResponseCodes;
};

struct TransformSpec {
  apidef::TemplateMeta Meta;
  // The parsed template, executed under `TemplateName`.
  std::shared_ptr<const platform::gotemplate::TemplateSet> Template;
  std::string TemplateName;
};

struct ExtendedCircuitBreakerMeta {
  apidef::CircuitBreakerMeta Meta;
  std::shared_ptr<Breaker> CB;
};

// One compiled path rule; only the field of its feature is filled.
struct URLSpec {
  regexp::Regexp Spec;  // no expression: matches nothing
  URLStatus Status = URLStatus::kIgnored;
  bool HasMethodActions = false;
  record::NullableMap<apidef::EndpointMethodMeta> MethodActions;
  EndPointCacheMeta CacheConfig;
  TransformSpec TransformAction;
  TransformSpec TransformResponseAction;
  apidef::HeaderInjectionMeta InjectHeaders;
  apidef::HeaderInjectionMeta InjectHeadersResponse;
  apidef::HardTimeoutMeta HardTimeout;
  ExtendedCircuitBreakerMeta CircuitBreaker;
  std::shared_ptr<const apidef::URLRewriteMeta> URLRewrite;
  apidef::VirtualMeta VirtualPathSpec;
  apidef::RequestSizeMeta RequestSize;
  apidef::MethodTransformMeta MethodTransform;
  apidef::TrackEndpointMeta TrackEndpoint;
  apidef::TrackEndpointMeta DoNotTrackEndpoint;
  apidef::ValidatePathMeta ValidatePathMeta;
  apidef::InternalMeta Internal;
  bool IgnoreCase = false;
};

// The version a request asks for and its compiled rules; `status` is
// "Everything OK, passing" when one was found.
struct VersionChoice {
  const apidef::VersionInfo* version = nullptr;
  const std::vector<URLSpec>* rules = nullptr;
  bool white_list = false;
  std::string_view status;
};

// What a request may do: refused, allowed with a status, or answered by a fixed reply.
struct Validity {
  bool allowed = false;
  std::string_view status;
  std::optional<record::Time> expires;             // when the version expires
  const apidef::EndpointMethodMeta* reply = nullptr;  // the "reply" action
};

class APISpec {
 public:
  APISpec() = default;
  APISpec(const APISpec&) = delete;
  APISpec& operator=(const APISpec&) = delete;
  ~APISpec();

  std::shared_ptr<const apidef::APIDefinition> Definition;
  const apidef::APIDefinition& def() const { return *Definition; }
  std::map<std::string, std::vector<URLSpec>> RxPaths;
  std::map<std::string, bool> WhiteListEnabled;
  events::EventHandlers EventPaths;
  std::shared_ptr<health::HealthChecker> Health;
  // The node's configuration the API was compiled under: the one its steps, its error handler
  // and the proxy read while it serves (a reload compiles every API under the record then in
  // force). Never null.
  std::shared_ptr<const config::Config> GlobalConfig;
  // Ignored, white- and black-list patterns that do not compile: such an API is not served
  // (a list entry that silently matched nothing would open or close paths by mistake).
  std::vector<std::string> InvalidListPatterns;
  // The schema of an API that serves GraphQL; null when it has none or it does not parse
  // (every GraphQL request to the API is then refused).
  std::shared_ptr<const platform::graphql::Schema> GraphQLSchema;
  // Some version has URL rewrites, circuit breakers, hard timeouts.
  bool URLRewriteEnabled = false;
  bool CircuitBreakerEnabled = false;
  bool EnforcedTimeoutEnabled = false;

  void FireEvent(std::string_view name, const record::Json& meta) const;

  // Request matching. The chosen version is kept in the request's context; later calls for
  // the same request reuse it.
  VersionChoice Version(const platform::http::Request& request, ctx::RequestContext& context) const;
  std::string GetVersionFromRequest(const platform::http::Request& request) const;
  // (expired, the expiry instant when the version has one).
  std::pair<bool, std::optional<record::Time>> VersionExpired(
      const apidef::VersionInfo& version) const;
  Validity RequestValid(const platform::http::Request& request, ctx::RequestContext& context) const;
  // The status of the request's path under the version's lists; `reply` for a "reply" action.
  std::string_view URLAllowedAndIgnored(const platform::http::Request& request,
                                        const ctx::RequestContext& context,
                                        const std::vector<URLSpec>& rules, bool white_list,
                                        const apidef::EndpointMethodMeta** reply) const;
  // The first rule of the feature that applies to the request, or null.
  const URLSpec* CheckSpecMatchesStatus(const platform::http::Request& request,
                                        const ctx::RequestContext& context,
                                        const std::vector<URLSpec>& rules, URLStatus status) const;
  // CheckSpecMatchesStatus in the version the request asks for (null without one). A rule of
  // the request side is looked for once per path and method (the request's facts keep it).
  const URLSpec* FirstRule(const platform::http::Request& request, ctx::RequestContext& context,
                           URLStatus status) const;
  // The path relative to the API's listen path.
  std::string StripListenPath(const platform::http::Request& request, std::string_view path) const;
  // `path` as path rules see it: the listen path taken off, rooted.
  std::string RulePath(const platform::http::Request& request, std::string_view path) const;
  // How many bytes at the front of `path` are the API's listen path (as the request fills in
  // its variables) and StripListenPath takes off; 0 when the path does not begin with it.
  std::size_t ListenPathPrefixSize(const platform::http::Request& request,
                                   std::string_view path) const;

  // Stops every breaker and waits for their event tasks. Idempotent.
  void Release();
  // "missing listening port" for a "tcp" or "tls" API without one.
  Status Validate() const;

 private:
  friend class SpecCompiler;
  friend std::shared_ptr<APISpec> MakeSpec(apidef::APIDefinition,
                                           std::shared_ptr<const config::Config>,
                                           std::optional<log::Entry>,
                                           std::shared_ptr<storage::Handler>);

  // A version of the definition with its entries of RxPaths and WhiteListEnabled, found once
  // when the spec is made: a request's version is then told by its address, not its name.
  struct VersionRules {
    const apidef::VersionInfo* version;
    const std::vector<URLSpec>* rules;
    bool white_list;

    static bool ByAddress(const VersionRules& a, const VersionRules& b) {
      return std::less<>()(a.version, b.version);
    }
  };
  // Every version that has both entries, by the version's address.
  void IndexVersions();

  std::vector<std::jthread> breaker_tasks_;
  std::vector<VersionRules> version_rules_;
};

// Compiles a definition (its versions' expiry dates are parsed into ExpiresTs of the copy the
// spec keeps) under `conf`, the node's configuration as the load took it, which the spec keeps
// as GlobalConfig (null: the all-zero record). Never fails: what cannot be compiled is logged
// and left out. The health checker writes its windows to `health_store` (with health checks
// on; none without a store).
std::shared_ptr<APISpec> MakeSpec(apidef::APIDefinition definition,
                                  std::shared_ptr<const config::Config> conf,
                                  std::optional<log::Entry> logger = std::nullopt,
                                  std::shared_ptr<storage::Handler> health_store = nullptr);

using request::StripListenPathWith;

// "2031-03-31 23:59" read as UTC.
Result<record::Time> ParseExpiry(std::string_view text);

}  // namespace orv::gatewaylib::apispec
