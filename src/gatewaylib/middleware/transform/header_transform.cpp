/*
 * Rewrites URLs in answer headers so that they lead back through the gateway. Init does the work
 * that is the same for each answer: it makes the header names canonical and builds a
 * LocationRewrite from the two parsed URLs. HandleResponse then applies that rewrite to each
 * configured header. GatewayLocation does the same for a single value, parsing both URLs at each
 * call.
 */
#include "gatewaylib/middleware/transform/header_transform.hpp"

#include <algorithm>
#include <cctype>

#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/request/target_url.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

// The path "/" becomes empty, and an empty prefix then matches a path that is empty or begins with
// "/".
std::string_view WithoutTrailingSlash(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// What follows `prefix` in `path` when the path begins with it as whole segments ("/a" in
// "/a/b" and "/a", not in "/ab"); nullopt otherwise.
std::optional<std::string_view> AfterPrefix(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  // For the prefix "/a", the path "/ab" leaves "b", which is the middle of a segment and so no
  // match.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

// `base` and `rest` joined by one "/".
std::string JoinPath(std::string_view base, std::string_view rest) {
  // "/api/" and "/x" give "/api/x"; an empty rest still gets the slash, so "/api" and "" give
  // "/api/".
  std::string joined(WithoutTrailingSlash(base));
  if (!rest.starts_with('/')) joined += '/';
  joined += rest;
  return joined;
}

}  // namespace

std::optional<LocationRewrite> LocationRewrite::For(const apidef::APIDefinition& definition,
                                                    request::TargetUrl target) {
  auto upstream = request::ParseTargetUrl(definition.Proxy.TargetURL);
  if (!upstream) return std::nullopt;
  LocationRewrite made;
  made.target_ = std::move(target);
  made.upstream_ = std::move(*upstream);
  made.listen_path_ = definition.Proxy.ListenPath;
  made.strip_listen_path_ = definition.Proxy.StripListenPath;
  return made;
}

std::string LocationRewrite::Apply(std::string_view value, std::string_view request_path) const {
  const std::string_view whole = value;
  std::string_view fragment;
  // The fragment is cut off before parsing and put back unchanged at the end.
  if (auto hash = value.find('#'); hash != std::string_view::npos) {
    fragment = value.substr(hash);
    value = value.substr(0, hash);
  }
  auto url = request::ParseTargetUrlView(value);
  if (!url) return std::string(whole);
  std::string scheme;  // lower case, as the URL gives it back
  // A value without a host is relative: it keeps having none, and its path can still be rewritten
  // below.
  if (!url->host.empty()) {
    if (!platform::http::EqualsIgnoreCase(url->host, upstream_.host)) return std::string(whole);
    url->scheme = target_.scheme;
    url->host = target_.host;
  } else if (std::ranges::any_of(url->scheme, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    for (char c : url->scheme)
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    url->scheme = scheme;
  }
  std::string path;
  if (upstream_.path.empty()) {
    // Only the exact upstream path of this request is changed: with the listen path "/api/",
    // "/login" becomes "/api/login", while another path stays.
    if (strip_listen_path_ && !url->path.empty() && url->path == request_path) {
      path = JoinPath(listen_path_, url->path);
      url->path = path;
    }
  } else if (auto rest = AfterPrefix(url->path, WithoutTrailingSlash(upstream_.path))) {
    // With the upstream path "/base" and the listen path "/api/", "/base/login" leaves "/login"
    // and becomes "/api/login", or plain "/login" when the listen path is not stripped. A path
    // outside "/base" is kept, even if the host was changed above.
    path = strip_listen_path_ ? JoinPath(listen_path_, *rest) : JoinPath("/", *rest);
    url->path = path;
  }
  std::string out = request::UrlText(*url);
  out += fragment;
  return out;
}

std::string GatewayLocation(std::string_view value, const apidef::APIDefinition& definition,
                            std::string_view target_host, std::string_view request_path) {
  auto target = request::ParseTargetUrl(target_host);
  if (!target) return std::string(value);
  auto rewrite = LocationRewrite::For(definition, std::move(*target));
  return rewrite ? rewrite->Apply(value, request_path) : std::string(value);
}

Status HeaderTransform::Init(const Json& options, const ApiContext& api) {
  if (!options.is_null()) {
    if (auto decoded = record::FromJsonValue(options, config_); !decoded) return decoded;
  }
  // Cleared first so that a repeated Init does not list the names twice.
  canonical_headers_.clear();
  for (const auto& name : config_.RevProxyHeaderCleanup.Headers) {
    canonical_headers_.push_back(request::CanonicalHeaderKey(name));
  }
  // A target that does not parse fails each answer, as the handler's error.
  auto target = request::ParseTargetUrl(config_.RevProxyHeaderCleanup.Target_host);
  if (!target) {
    target_ = std::unexpected(target.error());
  } else if (api.definition()) {
    rewrite_ = LocationRewrite::For(*api.definition(), std::move(*target));
  }
  return Ok();
}

Status HeaderTransform::HandleResponse(Exchange& x, UpstreamResponse& answer,
                                       const user::SessionState&) {
  // This check comes before the one on rewrite_, which is also empty after a failed parse and
  // would turn the error into Ok.
  if (!target_) return target_;
  if (!rewrite_) return Ok();
  for (const std::string& canonical : canonical_headers_) {
    std::string_view value = answer.headers.Get(canonical);
    // An empty value is skipped, so the rewrite adds no header that the answer lacked.
    if (value.empty()) continue;
    std::string changed = rewrite_->Apply(value, x.request.path);
    answer.headers.Set(canonical, changed);
  }
  return Ok();
}

}  // namespace orv::gatewaylib::middleware::transform
