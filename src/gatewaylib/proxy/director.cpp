/*
 * Builds the upstream request from the client's and decides where it goes. From takes over the
 * client's data; Direct gets a host list if the API uses discovery or load balancing, lets
 * NextTarget pick a host, stores the parsed result in current_ and merges the target into the
 * request. RequestTarget then writes path and query, so it must come after Direct. Directors given
 * the same DirectorState share the round-robin position, the cached hosts and the last good list.
 */
#include "gatewaylib/proxy/director.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "gatewaylib/proxy/service_discovery.hpp"
#include "platform/http/server/server.hpp"
#include "platform/http/message/url.hpp"

#ifndef ORV_LIBRARY_VERSION
#define ORV_LIBRARY_VERSION "v0"
#endif

namespace orv::gatewaylib::proxy {
namespace {

log::Entry Log() { return log::Get().WithField("mw", "ReverseProxy"); }

// How long discovered hosts stay fresh when neither the API nor the gateway's configuration gives
// a timeout above zero.
constexpr std::int64_t kDefaultServiceCacheSeconds = 120;

}  // namespace

const std::string& DefaultUserAgent() {
  static const std::string agent = std::string("Orv/") + ORV_LIBRARY_VERSION;
  return agent;
}

OutgoingRequest OutgoingRequest::From(const platform::http::Request& request, bool view_headers,
                                      platform::http::Headers room, bool with_host) {
  OutgoingRequest out;
  out.headers = std::move(room);
  out.method = request.method;
  out.url.path = request.path;
  // As sent, unless it is the path itself (which may have been left empty by the listen path's
  // strip).
  std::string_view raw = platform::http::TargetRawPath(request.target);
  // For "/a%20b" the decoded path is "/a b" and raw_path keeps "/a%20b". For "/users" both are the
  // same and raw_path stays empty, which RequestTarget reads as "use url.path".
  if (raw != request.path) out.raw_path = std::string(raw);
  out.url.raw_query = request.raw_query;
  if (with_host) out.host = std::string(request.Host());
  if (view_headers) {
    out.headers.ViewOf(request.headers);
  } else {
    out.headers = request.headers;
  }
  return out;
}

namespace {

// Makes the path (escaped) the target as sent: rooted, and the query after it.
void CompleteTarget(std::string& path, const std::string& raw_query) {
  if (path.empty() || path[0] != '/') path = "/" + path;
  if (!raw_query.empty()) path += "?" + raw_query;
}

// Whether joining `b` to a target path `a` (SingleJoiningSlash) gives `b` itself: `a` of slashes
// alone, or none, and `b` with exactly one slash in front.
bool JoinGivesSecond(std::string_view a, std::string_view b) {
  // Lets Direct skip a join that changes nothing, as for "/" and "/users". "//users" does not
  // qualify, because the join cuts it to "/users"; nor does "/" alone, which the join makes empty.
  return a.find_first_not_of('/') == std::string_view::npos && b.size() > 1 && b[0] == '/' &&
         b[1] != '/';
}

}  // namespace

std::string OutgoingRequest::RequestTarget() const& {
  std::string target = raw_path.empty() ? url.path : raw_path;
  CompleteTarget(target, url.raw_query);
  return target;
}

std::string OutgoingRequest::RequestTarget() && {
  // Completes the path inside the request's own field and then moves it out, so the request has
  // lost it afterwards. `target` is a reference: returned without the move, it would be copied.
  std::string& target = raw_path.empty() ? url.path : raw_path;
  CompleteTarget(target, url.raw_query);
  return std::move(target);
}

std::string SingleJoiningSlash(std::string_view a, std::string_view b, bool disable_strip_slash) {
  // Decided before any slash is cut: "/base/" with an empty b stays "/base/" here, but becomes
  // "/base" without the flag.
  if (disable_strip_slash && b.empty()) return std::string(a);
  while (!a.empty() && a.back() == '/') a.remove_suffix(1);
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  if (!b.empty()) joined.append(1, '/').append(b);
  return joined;
}

std::string EnsureTransport(std::string_view host, std::string_view protocol) {
  if (!protocol.empty()) {
    std::string prefix = std::string(protocol) + "://";
    if (host.starts_with(prefix)) return std::string(host);
    return prefix + std::string(host);
  }
  if (host.starts_with("http://") || host.starts_with("https://")) return std::string(host);
  return "http://" + std::string(host);
}

std::string AllHostsDownURL() {
  // Made the first time every host is down; a process that cannot make it then (out of
  // descriptors or threads) logs it and tries again the next time.
  static std::mutex mu;
  static std::string url;
  // Held through the whole start, so requests that find every host down at the same moment do not
  // start a server each.
  std::lock_guard lock(mu);
  if (!url.empty()) return url;
  platform::http::ServerOptions options;
  options.read_timeout = std::chrono::seconds(1);
  options.write_timeout = std::chrono::seconds(1);
  auto server = platform::http::Server::Listen("127.0.0.1", 0, options, std::nullopt);
  if (!server) {
    Log().Error("all hosts are down server: " + server.error().message);
    return url;
  }
  const std::string made = "http://127.0.0.1:" + std::to_string((*server)->Port());
  try {
    // Lives for the process.
    std::thread([s = std::move(*server)]() mutable {
      auto served = s->Serve([](platform::http::Request&, platform::http::Response& response) {
        response.Header().Set("Content-Type", "text/plain; charset=utf-8");
        response.Header().Set("X-Content-Type-Options", "nosniff");
        response.WriteHeader(503);
        response.Write("all hosts are down\n");
      });
      if (!served) Log().Error("all hosts are down server: " + served.error().message);
    }).detach();
  } catch (const std::system_error& e) {
    Log().Error(std::string("all hosts are down server: ") + e.what());
    return url;
  }
  // Set last, so a non-empty url means that the serving thread was started.
  url = made;
  return url;
}

Director::Director(std::shared_ptr<const apispec::APISpec> spec, TargetUrl target, HostDownCheck host_down,
                   DiscoveryFetch fetch, std::shared_ptr<DirectorState> state)
    : spec_(std::move(spec)),
      state_(state ? std::move(state) : std::make_shared<DirectorState>()),
      host_down_(std::move(host_down)),
      fetch_(std::move(fetch)),
      current_(std::make_shared<const TargetUrl>(std::move(target))) {
  const auto& proxy = spec_->def().Proxy;
  if (!proxy.ServiceDiscovery.UseDiscoveryService && !proxy.EnableLoadBalancing) {
    // The same object as in current_, which Direct replaces only for the two kinds of API excluded
    // here.
    fixed_ = current_.load();
  }
  if (spec_->def().Proxy.ServiceDiscovery.UseDiscoveryService) {
    Log().Debug("[PROXY] Service discovery enabled");
  }
}

Result<std::string> Director::NextTarget(const std::vector<std::string>& hosts) const {
  const auto& def = spec_->def();
  if (def.Proxy.EnableLoadBalancing) {
    Log().Debug("[PROXY] [LOAD BALANCING] Load balancer enabled, getting upstream target");
    int n = static_cast<int>(hosts.size());
    int start = state_->RoundRobinPos.WithLen(n);
    if (n == 0) return Fail("index out of range");
    int i = start;
    // Goes round the list at most once: with three hosts and start 1 it tries 1, 2 and 0, then
    // fails on coming back to 1.
    for (;;) {
      std::string url = EnsureTransport(hosts[static_cast<std::size_t>(i)], def.Protocol);
      if (!def.Proxy.CheckHostAgainstUptimeTests || !host_down_ || !host_down_(url)) return url;
      i = (i + 1) % n;
      if (i == start) return Fail("all hosts are down, uptime tests are failing");
    }
  }
  if (hosts.empty()) return Fail("index out of range");
  return EnsureTransport(hosts.front(), def.Protocol);
}

Result<std::vector<std::string>> Director::Refresh() const {
  Log().Debug("--> Refreshing");
  state_->ServiceRefreshInProgress.store(true);
  // Clears the flag on each way out, failed fetches and exceptions included. Left set, it would
  // make UrlFromService answer an expired cache with old hosts instead of fetching.
  struct Clear {
    DirectorState& state;
    ~Clear() { state.ServiceRefreshInProgress.store(false); }
  } clear{*state_};
  const auto& settings = spec_->def().Proxy.ServiceDiscovery;
  auto hosts = fetch_ ? fetch_(settings) : ServiceDiscovery(settings).Target(settings.QueryEndpoint);
  // A failed fetch leaves HasRun, the cache and the last good list as they were, so a later
  // request can try again.
  if (!hosts) return hosts;
  state_->HasRun.store(true);
  if (!hosts->empty()) {
    // The API's timeout wins, then the gateway's, then the constant: 0 and 60 give 60 seconds, 0
    // and 0 give 120.
    std::int64_t seconds = settings.CacheTimeout > 0 ? settings.CacheTimeout
                           : spec_->GlobalConfig->ServiceDiscovery.DefaultCacheTimeout > 0
                               ? spec_->GlobalConfig->ServiceDiscovery.DefaultCacheTimeout
                               : kDefaultServiceCacheSeconds;
    state_->ServiceCache.Store(*hosts,
                              std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    state_->LastGoodHostList.store(std::make_shared<const std::vector<std::string>>(*hosts));
    return hosts;
  }
  Log().Warning("[PROXY][SD] Service Discovery returned empty host list! Returning last good set.");
  auto last = state_->LastGoodHostList.load();
  if (!last) {
    Log().Warning("[PROXY][SD] Last good host list is nil, returning empty set.");
    last = std::make_shared<const std::vector<std::string>>();
    state_->LastGoodHostList.store(last);
  }
  return *last;
}

Result<std::vector<std::string>> Director::UrlFromService() const {
  // Until a fetch has succeeded there is no last good list to fall back on, so the caller fetches
  // even while another does.
  if (!state_->HasRun.load()) {
    Log().Debug("First run! Setting cache");
    return Refresh();
  }
  if (auto cached = state_->ServiceCache.Fresh(std::chrono::steady_clock::now())) {
    Log().Debug("Returning from cache.");
    return *cached;
  }
  // Requests arriving during a refresh take the last good hosts instead of waiting. With none, the
  // empty list makes NextTarget fail.
  if (state_->ServiceRefreshInProgress.load()) {
    Log().Debug("Cache expired! But service refresh in progress");
    auto last = state_->LastGoodHostList.load();
    return last ? *last : std::vector<std::string>{};
  }
  Log().Debug("Cache expired! Refreshing...");
  return Refresh();
}

void Director::Direct(OutgoingRequest& out, const ctx::RequestContext& context) const {
  const auto& def = spec_->def();
  // Unset and empty differ. Unset, as for a fixed target or a failed discovery lookup, keeps the
  // target in current_; an empty list makes NextTarget fail and leads to the all-hosts-down
  // server.
  std::optional<std::vector<std::string>> hosts;
  if (def.Proxy.ServiceDiscovery.UseDiscoveryService) {
    auto found = UrlFromService();
    if (!found) {
      Log().Error("[PROXY] [SERVICE DISCOVERY] Failed target lookup: " + found.error().message);
    } else {
      hosts = std::move(*found);
    }
  } else if (def.Proxy.EnableLoadBalancing && def.Proxy.StructuredTargetList) {
    hosts = def.Proxy.StructuredTargetList->All();
  } else if (def.Proxy.EnableLoadBalancing) {
    hosts = std::vector<std::string>(def.Proxy.Targets.begin(), def.Proxy.Targets.end());
  }
  if (hosts) {
    std::string text;
    if (auto next = NextTarget(*hosts); next) {
      text = std::move(*next);
    } else {
      Log().Error("[PROXY] [LOAD BALANCING] " + next.error().message);
      text = AllHostsDownURL();
    }
    if (auto parsed = ParseTargetUrl(text); parsed) {
      current_.store(std::make_shared<const TargetUrl>(std::move(*parsed)));
    } else {
      Log().WithError(parsed.error().message)
          .Error("[PROXY] [LOAD BALANCING] Couldn't parse target URL:");
    }
  }
  // Keeps the loaded target alive while `target` points into it, since another request may replace
  // current_ meanwhile.
  std::shared_ptr<const TargetUrl> chosen;
  const TargetUrl* target = fixed_.get();
  if (target == nullptr) {
    chosen = current_.load();
    target = chosen.get();
  }
  // With a retained host, out.url keeps its scheme, host and path. From fills in neither scheme
  // nor host, so they must have been set before this call.
  bool override_target = spec_->URLRewriteEnabled && context.retain_host;
  if (override_target) {
    Log().Debug("Detected host rewrite, overriding target");
  } else {
    out.url.scheme = target->scheme;
    out.url.host = target->host;
    bool keep = def.Proxy.DisableStripSlash;
    // Most often the target's path is "/" and the request's path stays as it is.
    if (!JoinGivesSecond(target->path, out.url.path)) {
      out.url.path = SingleJoiningSlash(target->path, out.url.path, keep);
    }
    // The escaped path gets the same prefix as the decoded one: "/base" with "/a b" and "/a%20b"
    // gives "/base/a b" and "/base/a%20b".
    if (!out.raw_path.empty() && !JoinGivesSecond(target->path, out.raw_path)) {
      out.raw_path = SingleJoiningSlash(target->path, out.raw_path, keep);
    }
  }
  // When the header is preserved, out.host must already hold the client's Host, so From needs
  // with_host set.
  if (!def.Proxy.PreserveHostHeader) out.host = override_target ? out.url.host : target->host;
  if (!target->raw_query.empty()) {
    // The target's query goes first, for a rewritten host too: "key=1" and "a=2" give "key=1&a=2".
    out.url.raw_query = out.url.raw_query.empty() ? target->raw_query
                                                  : target->raw_query + "&" + out.url.raw_query;
  }
  // The agent's text lives for the process: the field refers to it.
  if (!out.headers.Has("User-Agent")) out.headers.AddView("User-Agent", DefaultUserAgent());
  if (spec_->GlobalConfig->HttpServerOptions.SkipTargetPathEscaping && !out.raw_path.empty()) {
    out.opaque_path = true;
  } else if (out.raw_path == out.url.path) {
    out.raw_path.clear();
  }
  // A WebSocket connection opens with an HTTP request, so ws and wss go out as http and https.
  if (out.url.scheme == "ws") out.url.scheme = "http";
  if (out.url.scheme == "wss") out.url.scheme = "https";
}

}  // namespace orv::gatewaylib::proxy
