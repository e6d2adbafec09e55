// Request matching against a compiled spec: the version, its expiry, the path lists and the
// feature rules.
#include <re2/re2.h>

#include <algorithm>

#include "gatewaylib/apispec/api_spec.hpp"
#include "gatewaylib/request/listen_path.hpp"

namespace orv::gatewaylib::apispec {

namespace {

// The path lists, as opposed to features. URLAllowedAndIgnored lets these entries decide under a
// white list, and FirstMatch accepts them without comparing a method.
bool IsListRule(URLStatus s) {
  return s == URLStatus::kIgnored || s == URLStatus::kWhiteList || s == URLStatus::kBlackList;
}

// The method an entry of the rule's feature names; null for features without one.
const std::string* EntryMethod(const URLSpec& rule) {
  // The result points into the rule and lives no longer than it. A status that ends in the default
  // case finds no match in FirstMatch unless handled there earlier, so a new feature with its own
  // method needs a case here.
  switch (rule.Status) {
    case URLStatus::kTransformed: return &rule.TransformAction.Meta.Method;
    case URLStatus::kTransformedResponse: return &rule.TransformResponseAction.Meta.Method;
    case URLStatus::kHeaderInjected: return &rule.InjectHeaders.Method;
    case URLStatus::kHeaderInjectedResponse: return &rule.InjectHeadersResponse.Method;
    case URLStatus::kHardTimeout: return &rule.HardTimeout.Method;
    case URLStatus::kCircuitBreaker: return &rule.CircuitBreaker.Meta.Method;
    case URLStatus::kURLRewrite: return rule.URLRewrite ? &rule.URLRewrite->Method : nullptr;
    case URLStatus::kVirtualPath: return &rule.VirtualPathSpec.Method;
    case URLStatus::kRequestSizeLimit: return &rule.RequestSize.Method;
    case URLStatus::kMethodTransformed: return &rule.MethodTransform.Method;
    case URLStatus::kRequestTracked: return &rule.TrackEndpoint.Method;
    case URLStatus::kRequestNotTracked: return &rule.DoNotTrackEndpoint.Method;
    case URLStatus::kValidateJSONRequest: return &rule.ValidatePathMeta.Method;
    case URLStatus::kInternal: return &rule.Internal.Method;
    default: return nullptr;
  }
}

// Straight on the engine: the result cache costs more than it saves on a rule walk, hits
// included (bench/gateway/match_bench).
bool RuleMatches(const URLSpec& rule, std::string_view path) {
  // A rule without an engine matches nothing. PartialMatch is unanchored: a pattern `/admin` also
  // matches `/admin/health`, unless the pattern carries its own anchors.
  const re2::RE2* engine = rule.Spec.Engine();
  return engine && re2::RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *engine);
}

}  // namespace

std::string APISpec::StripListenPath(const platform::http::Request& request,
                                     std::string_view path) const {
  return StripListenPathWith(def().Proxy.ListenPath, path, request.params);
}

// Gives the length to cut instead of the remaining text, so RulePath and FirstRule can work on
// views and avoid a copy.
std::size_t APISpec::ListenPathPrefixSize(const platform::http::Request& request,
                                          std::string_view path) const {
  return request::ListenPathPrefixSize(def().Proxy.ListenPath, path, request.params);
}

std::string APISpec::GetVersionFromRequest(const platform::http::Request& request) const {
  return request::VersionFromRequest(def(), request);
}

// Chooses the version once per request: one already in the context wins over whatever the request
// names. The rules and the white-list flag are then looked up in this spec. A failure returns a
// status without rules, so callers check one of the two before going on.
VersionChoice APISpec::Version(const platform::http::Request& request,
                               ctx::RequestContext& context) const {
  const auto& versions = def().VersionData.Versions;
  const apidef::VersionInfo* version = context.ctxGetVersionInfo();
  if (!version) {
    // An API without versions takes its first (and only) one, found without a key.
    auto found = versions.begin();
    // For an unversioned API the request is not consulted; if the map is empty, begin() equals
    // end() and the check below reports that the version does not exist.
    if (!def().VersionData.NotVersioned) {
      std::string key = GetVersionFromRequest(request);
      if (key.empty()) {
        // The default stands in for a missing name, not for an unknown one: a request naming a
        // version that is not in the map is refused even where a default is set.
        if (def().VersionData.DefaultVersion.empty()) return {.status = status::kVersionNotFound};
        key = def().VersionData.DefaultVersion;
        context.ctxSetDefaultVersion(true);
      }
      found = versions.find(key);
    }
    if (found == versions.end()) return {.status = status::kVersionDoesNotExist};
    version = &found->second;
    // The pointer shares ownership of the whole definition while pointing at one version inside
    // it, so the version stays valid for as long as the context holds it.
    context.ctxSetVersionInfo(std::shared_ptr<const apidef::VersionInfo>(Definition, version));
  }
  // A binary search by address, which needs version_rules_ sorted by ByAddress. lower_bound gives
  // the first entry not below the address, so equality still has to be tested.
  const auto known = std::lower_bound(version_rules_.begin(), version_rules_.end(),
                                     VersionRules{version, nullptr, false}, VersionRules::ByAddress);
  if (known != version_rules_.end() && known->version == version) {
    return {version, known->rules, known->white_list, status::kStatusOk};
  }
  // A version of another definition (a request that looped from another API), or one left
  // without rules: found by its name.
  auto rules = RxPaths.find(version->Name);
  if (rules == RxPaths.end()) {
    log::Get().Error("no RX Paths found for version " + version->Name);
    return {.status = status::kVersionDoesNotExist};
  }
  auto white = WhiteListEnabled.find(version->Name);
  if (white == WhiteListEnabled.end()) {
    log::Get().Error("No whitelist data found");
    return {.status = status::kVersionWhiteListStatusNotFound};
  }
  return {version, &rules->second, white->second, status::kStatusOk};
}

// Returns whether the version has expired and, where a readable date is set, that date. An empty
// text, "-1" or an unversioned API means no expiry.
std::pair<bool, std::optional<record::Time>> APISpec::VersionExpired(
    const apidef::VersionInfo& version) const {
  if (def().VersionData.NotVersioned || version.Expires.empty() || version.Expires == "-1") {
    return {false, std::nullopt};
  }
  // A date that is set but gave no timestamp counts as expired, so a mistyped expiry closes the
  // version instead of leaving it open for ever.
  if (version.ExpiresTs.IsZero()) {
    log::Get().Error("Could not parse expiry date for API, disallow");
    return {true, std::nullopt};
  }
  return {record::Time::Now() >= version.ExpiresTs, version.ExpiresTs};
}

// Three checks in order, each able to refuse: the version, its expiry, then the path rules. The
// version must come first, as it supplies the date and the rules for the other two.
Validity APISpec::RequestValid(const platform::http::Request& request,
                               ctx::RequestContext& context) const {
  VersionChoice choice = Version(request, context);
  if (choice.status != status::kStatusOk) return {false, choice.status};
  auto [expired, expires] = VersionExpired(*choice.version);
  if (expired) return {false, status::kVersionExpired};

  const apidef::EndpointMethodMeta* reply = nullptr;
  std::string_view path_status =
      URLAllowedAndIgnored(request, context, *choice.rules, choice.white_list, &reply);
  // These verdicts keep their own status. Other verdicts that let the request pass end as
  // kStatusOk at the bottom, so a hard timeout reports plain passing while header injection stays
  // visible.
  if (path_status == status::kStatusOkAndIgnore || path_status == status::kStatusCached ||
      path_status == status::kStatusTransform || path_status == status::kStatusHeaderInjected ||
      path_status == status::kStatusMethodTransformed) {
    return {true, path_status, expires};
  }
  if (path_status == status::kEndPointNotAllowed) return {false, path_status};
  // `reply` points at the method's entry inside the rules, so it must not be used after they are
  // gone.
  if (path_status == status::kStatusRedirectFlowByReply) {
    return {true, path_status, std::nullopt, reply};
  }
  return {true, status::kStatusOk, expires};
}

// The first rule that applies decides, so the order of the rules is their precedence: an ignored
// `/admin/health` must be met before a black-listed `/admin`, whose unanchored pattern matches the
// same path.
std::string_view APISpec::URLAllowedAndIgnored(const platform::http::Request& request,
                                               const ctx::RequestContext& context,
                                               const std::vector<URLSpec>& rules,
                                               bool white_list,
                                               const apidef::EndpointMethodMeta** reply) const {
  for (const auto& rule : rules) {
    // Matched against the whole request path, whereas FirstMatch is given the path below the
    // listen path.
    if (!RuleMatches(rule, request.path)) continue;
    if (rule.HasMethodActions) {
      auto action = rule.MethodActions.find(request.method);
      // Entries for other methods do not decide anything; a later rule still can. A POST to a path
      // white-listed for GET alone falls through to the refusal at the end.
      if (action == rule.MethodActions.end()) continue;
      if (action->second.Action == apidef::kNoAction) return URLStatusText(rule.Status);
      if (action->second.Action == apidef::kReply) {
        if (reply) *reply = &action->second;
        return status::kStatusRedirectFlowByReply;
      }
      log::Get().Error("URL Method Action was not set to NoAction, blocking.");
      return status::kEndPointNotAllowed;
    }
    // An internal endpoint is refused at loop level 0 even without a white list; it can be reached
    // by a request that looped.
    bool internal_here = rule.Status == URLStatus::kInternal && rule.Internal.Method == request.method;
    if (internal_here && context.LoopLevel() == 0) return status::kEndPointNotAllowed;
    // Getting here means no list entry has decided yet. A feature rule does not open a path by
    // itself under a white list, so the request is refused, except for an internal endpoint
    // reached through a loop.
    if (white_list && !IsListRule(rule.Status)) {
      if (internal_here && context.LoopLevel() > 0) return URLStatusText(URLStatus::kInternal);
      return status::kEndPointNotAllowed;
    }
    return URLStatusText(rule.Status);
  }
  return white_list ? status::kEndPointNotAllowed : status::kStatusOk;
}

namespace {

bool ResponseSide(URLStatus status) {
  return status == URLStatus::kHeaderInjectedResponse ||
         status == URLStatus::kTransformedResponse || status == URLStatus::kTransformedJQResponse;
}

// The first rule of the feature that applies to `path` (relative to the listen path) and
// `method`.
const URLSpec* FirstMatch(const std::vector<URLSpec>& rules, std::string_view path,
                          std::string_view method, URLStatus wanted) {
  for (const auto& rule : rules) {
    if (rule.Status != wanted || !RuleMatches(rule, path)) continue;
    // The methods of list entries sit in MethodActions, which this function does not read.
    if (IsListRule(wanted)) return &rule;
    if (wanted == URLStatus::kCached) {
      // SAFE_METHODS stands for GET, HEAD and OPTIONS. A cache rule that does not fit goes on to
      // the next rule here, because EntryMethod has no case for kCached.
      const auto& cache_method = rule.CacheConfig.Method;
      if (cache_method == method ||
          (cache_method == "SAFE_METHODS" &&
           (method == "GET" || method == "HEAD" || method == "OPTIONS"))) {
        return &rule;
      }
      continue;
    }
    const std::string* entry_method = EntryMethod(rule);
    if (entry_method && *entry_method == method) return &rule;
  }
  return nullptr;
}

}  // namespace

// With listen path `/api/`, `/api/items` loses five characters and gets its slash back: `/items`.
// A remainder that already starts with a slash is kept, and an empty one becomes `/`.
std::string APISpec::RulePath(const platform::http::Request& request,
                              std::string_view path) const {
  // Rules name paths under the listen path.
  path.remove_prefix(ListenPathPrefixSize(request, path));
  std::string rooted;
  if (!path.starts_with('/')) {
    rooted.reserve(path.size() + 1);
    rooted.push_back('/');
  }
  rooted.append(path);
  return rooted;
}

const URLSpec* APISpec::CheckSpecMatchesStatus(const platform::http::Request& request,
                                               const ctx::RequestContext& context,
                                               const std::vector<URLSpec>& rules,
                                               URLStatus wanted) const {
  std::string_view path = request.path;
  std::string method = request.method;
  // For response features the context supplies the method and, when one is recorded, the path;
  // otherwise the request's own path is used.
  if (ResponseSide(wanted)) {
    if (!context.url_rewrite_path.empty()) path = context.url_rewrite_path;
    method = context.RequestMethod(request.method);
  }
  return FirstMatch(rules, RulePath(request, path), method, wanted);
}

// Walks the rules at most once per feature for the same facts. `looked` holds one bit per kind and
// `first` the index of the rule or kNoRule, so a miss is remembered as well as a hit.
const URLSpec* APISpec::FirstRule(const platform::http::Request& request,
                                  ctx::RequestContext& context, URLStatus wanted) const {
  // The kind is used both as an array index and as a shift within 32 bits, so it has to stay below
  // both limits.
  static_assert(static_cast<std::size_t>(URLStatus::kInternal) < ctx::RequestFacts::kRuleKinds);
  VersionChoice version = Version(request, context);
  if (!version.rules) return nullptr;
  // The response side matches the path and method before a rewrite or transform, once.
  if (ResponseSide(wanted)) return CheckSpecMatchesStatus(request, context, *version.rules, wanted);
  auto& found = context.Facts().PathRulesFor(Definition.get(), version.version, request.path,
                                             request.method);
  const auto kind = static_cast<std::size_t>(wanted);
  const std::uint32_t bit = std::uint32_t{1} << kind;
  if ((found.looked & bit) == 0) {
    const ctx::RequestFacts& facts = context.Facts();
    std::string_view relative = facts.RelativePath();
    // Shared by the lookups of different kinds. Empty means not worked out yet, which is
    // unambiguous because a finished relative path starts with a slash.
    if (relative.empty()) {
      // Rooted by the listen path's own last "/" where it has one: a part of the path.
      const std::string_view path = request.path;
      const std::size_t drop = ListenPathPrefixSize(request, path);
      // For `/api/items` and a drop of 5, the character before the cut is the slash, so the part
      // from 4 on, `/items`, serves without building a string. A drop of 4 would land on the slash
      // itself.
      if (drop < path.size() && path[drop] == '/') {
        relative = facts.KeepRelativePath(drop);
      } else if (drop > 0 && path[drop - 1] == '/') {
        relative = facts.KeepRelativePath(drop - 1);
      } else {
        relative = facts.KeepRelativePath(RulePath(request, path));
      }
    }
    const URLSpec* rule = FirstMatch(*version.rules, relative, request.method, wanted);
    // The index is relative to this version's rule vector, so it must be read back against the
    // same vector.
    found.first[kind] = rule ? static_cast<std::int32_t>(rule - version.rules->data())
                             : ctx::RequestFacts::kNoRule;
    found.looked |= bit;
  }
  const std::int32_t first = found.first[kind];
  return first == ctx::RequestFacts::kNoRule ? nullptr : &(*version.rules)[first];
}

}  // namespace orv::gatewaylib::apispec
