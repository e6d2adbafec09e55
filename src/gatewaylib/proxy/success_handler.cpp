#include "gatewaylib/proxy/success_handler.hpp"

#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/request/clean_path.hpp"

namespace orv::gatewaylib::proxy {
namespace {

void Root(std::string& path) {
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (path.size() > 1 && path.starts_with("//")) path.erase(0, 1);
}

// Root(path without its first `drop` bytes), in place: when what is left does not begin with a
// slash, the last byte dropped becomes it. With `keep_empty`, a path that nothing is left of
// stays empty (the director then joins the target's path as it is).
void DropAndRoot(std::string& path, std::size_t drop, bool keep_empty) {
  if (keep_empty && drop == path.size()) {
    path.clear();
    return;
  }
  if (drop > 0 && (drop == path.size() || path[drop] != '/')) {
    path.erase(0, drop - 1);
    path[0] = '/';
    return;
  }
  path.erase(0, drop);
  Root(path);
}

}  // namespace

std::string StripVersionSegment(std::string_view path, std::string_view listen_path,
                                std::string_view version) {
  if (version.empty()) return std::string(path);
  std::string_view prefix = listen_path;
  if (!path.starts_with(prefix)) return std::string(path);
  std::string_view rest = path.substr(prefix.size());
  bool slash_before = prefix.ends_with('/');
  if (!slash_before) {
    if (!rest.starts_with('/')) return std::string(path);
    rest.remove_prefix(1);
  }
  if (!rest.starts_with(version)) return std::string(path);
  std::string_view after = rest.substr(version.size());
  if (!after.empty() && after.front() != '/') return std::string(path);
  if (!after.empty()) after.remove_prefix(1);
  std::string out(path.substr(0, path.size() - rest.size()));
  out += after;
  return out;
}

OutgoingRequest PrepareUpstreamRequest(middleware::Exchange& x, const ApiRuntime& api,
                                       const Director*& director, platform::http::Headers room) {
  const apispec::APISpec& spec = *api.spec;
  const auto& def = spec.def();
  auto& request = x.request;
  // A URL rewrite to another host left the request's URL absolute: the director keeps its
  // scheme and host (see Director::Direct).
  std::optional<TargetUrl> absolute;
  if (!request.target.starts_with('/')) {
    if (auto parsed = ParseTargetUrl(request.target); parsed && !parsed->host.empty()) {
      absolute = std::move(*parsed);
    }
  }
  // The path as sent is most often the decoded path itself: every change below then gives
  // both the same result, and is made once.
  std::string_view raw = request::RawPath(request.target);
  bool raw_is_path = raw == request.path;
  std::string raw_path = raw_is_path ? std::string() : std::string(raw);
  const auto change_both = [&](auto&& change) {
    request.path = change(request.path);
    if (!raw_is_path) raw_path = change(raw_path);
  };
  if (!def.VersionData.NotVersioned && def.VersionDefinition.Location == "url" &&
      def.VersionDefinition.StripPath) {
    std::string version = spec.GetVersionFromRequest(request);
    log::Get().Info("Stripping version from url: " + version);
    // The listen path as this request matched it (its variables filled in).
    auto listen_prefix = [&](const std::string& path) {
      return path.substr(0, spec.ListenPathPrefixSize(request, path));
    };
    change_both([&](const std::string& path) {
      return StripVersionSegment(path, listen_prefix(path), version);
    });
  }
  if (def.Proxy.StripListenPath) {
    // The messages are built only for a logger that writes them.
    const bool debug = log::Shared().Enabled(log::Level::Debug);
    if (debug) log::Get().Debug("Stripping: " + def.Proxy.ListenPath);
    // The listen path is taken off in place, and the path rooted in the same step.
    const std::size_t path_drop = spec.ListenPathPrefixSize(request, request.path);
    const std::size_t raw_drop = raw_is_path ? 0 : spec.ListenPathPrefixSize(request, raw_path);
    if (debug) log::Get().Debug("Upstream Path is: " + request.path.substr(path_drop));
    const bool keep_empty = def.Proxy.DisableStripSlash;
    DropAndRoot(request.path, path_drop, keep_empty);
    if (!raw_is_path) DropAndRoot(raw_path, raw_drop, keep_empty);
  } else {
    Root(request.path);
    if (!raw_is_path) Root(raw_path);
  }
  // Joined under the target's path, the path never leaves it: one that would (a node that
  // skips URL cleaning lets "/api/../x" through) is resolved within it.
  if (request::ClimbsAboveRoot(request.path)) {
    request.path = request::CleanKeepingSlash(request.path);
    raw_path = request::EscapedPath(request.path);
    raw_is_path = raw_path == request.path;
    if (raw_is_path) raw_path.clear();
  }
  request.target.assign(raw_is_path ? request.path : raw_path);
  if (!request.raw_query.empty()) request.target.append("?").append(request.raw_query);

  const auto& header = spec.GlobalConfig->VersionHeader;
  const apidef::VersionInfo* version_info = x.context.ctxGetVersionInfo();
  if (x.context.ctxGetDefaultVersion() && version_info && !header.empty()) {
    x.response.Header().Set(request::CanonicalHeaderKey(header), version_info->Name);
  }
  // A request whose body is not streamed is read no further until its answer has gone: the
  // upstream's head is made from its own header text. The client's Host is kept only where the
  // director keeps it (it sets its own otherwise).
  OutgoingRequest out = OutgoingRequest::From(request, request.body_stream == nullptr,
                                              std::move(room), def.Proxy.PreserveHostHeader);
  if (absolute) {
    out.url.scheme = absolute->scheme;
    out.url.host = absolute->host;
  }
  director = api.DirectorFor(request, x.context);
  if (director) director->Direct(out, x.context);
  return out;
}

}  // namespace orv::gatewaylib::proxy
