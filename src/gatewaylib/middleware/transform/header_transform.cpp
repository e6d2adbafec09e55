#include "gatewaylib/middleware/transform/header_transform.hpp"

#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/request/target_url.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

std::string_view WithoutTrailingSlash(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// What follows `prefix` in `path` when the path begins with it as whole segments ("/a" in
// "/a/b" and "/a", not in "/ab"); nullopt otherwise.
std::optional<std::string_view> AfterPrefix(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

// `base` and `rest` joined by one "/".
std::string JoinPath(std::string_view base, std::string_view rest) {
  std::string joined(WithoutTrailingSlash(base));
  if (!rest.starts_with('/')) joined += '/';
  joined += rest;
  return joined;
}

}  // namespace

std::string GatewayLocation(std::string_view value, const apidef::APIDefinition& definition,
                            std::string_view target_host, std::string_view request_path) {
  auto target = request::ParseTargetUrl(target_host);
  auto upstream = request::ParseTargetUrl(definition.Proxy.TargetURL);
  std::string_view fragment;
  if (auto hash = value.find('#'); hash != std::string_view::npos) {
    fragment = value.substr(hash);
    value = value.substr(0, hash);
  }
  auto url = request::ParseTargetUrl(value);
  if (!target || !upstream || !url) return std::string(value) + std::string(fragment);
  if (!url->host.empty()) {
    if (!platform::http::EqualsIgnoreCase(url->host, upstream->host)) {
      return std::string(value) + std::string(fragment);
    }
    url->scheme = target->scheme;
    url->host = target->host;
  }
  const std::string& listen_path = definition.Proxy.ListenPath;
  if (upstream->path.empty()) {
    if (definition.Proxy.StripListenPath && !url->path.empty() && url->path == request_path) {
      url->path = JoinPath(listen_path, url->path);
    }
  } else if (auto rest = AfterPrefix(url->path, WithoutTrailingSlash(upstream->path))) {
    url->path =
        definition.Proxy.StripListenPath ? JoinPath(listen_path, *rest) : JoinPath("/", *rest);
  }
  return url->String() + std::string(fragment);
}

Status HeaderTransform::Init(const Json& options, const ApiContext&) {
  if (options.is_null()) return Ok();
  return record::FromJsonValue(options, config_);
}

Status HeaderTransform::HandleResponse(Exchange& x, UpstreamResponse& answer,
                                       const user::SessionState&) {
  const RevProxyTransform& settings = config_.RevProxyHeaderCleanup;
  if (auto target = request::ParseTargetUrl(settings.Target_host); !target) {
    return std::unexpected(target.error());
  }
  const auto& definition = x.api.spec->def();
  for (const auto& name : settings.Headers) {
    const std::string canonical = request::CanonicalHeaderKey(name);
    std::string_view value = answer.headers.Get(canonical);
    if (value.empty()) continue;
    std::string changed = GatewayLocation(value, definition, settings.Target_host, x.request.path);
    answer.headers.Set(canonical, changed);
  }
  return Ok();
}

}  // namespace orv::gatewaylib::middleware::transform
