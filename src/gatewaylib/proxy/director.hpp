#pragma once
// Points each outgoing request of an API at its upstream: the fixed target, the next host of
// a load-balanced list, a host from service discovery (cached per API for its lifetime), or
// the address a host-changing URL rewrite produced. When no usable host remains the request
// goes to the process's all-hosts-down server, which answers 503 "all hosts are down".
//
//   Director director(spec, *ParseTargetUrl(definition.Proxy.TargetURL));
//   OutgoingRequest out = OutgoingRequest::From(request);   // after the listen path is stripped
//   director.Direct(out, context);
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/apispec/api_spec.hpp"
#include "gatewaylib/proxy/director_state.hpp"
#include "gatewaylib/proxy/target_url.hpp"

namespace orv::gatewaylib::proxy {

// The request as it will go upstream.
struct OutgoingRequest {
  std::string method;
  TargetUrl url;         // path decoded
  std::string raw_path;  // the escaped path when it differs from `url.path`
  std::string host;      // sent as the Host header
  platform::http::Headers headers;
  bool opaque_path = false;  // send raw_path exactly as it is

  // The client's request: its decoded path, the path as sent, query, Host and headers. With
  // `view_headers` the headers refer to the request's text instead of copies: for a request
  // whose text stays as it is until its answer has gone (one whose body is not streamed).
  // The headers are built in `room` (cleared headers whose storage is reused). Without
  // `with_host` the Host is left empty: for a request whose director sets it in any case.
  static OutgoingRequest From(const platform::http::Request& request, bool view_headers = false,
                              platform::http::Headers room = {}, bool with_host = true);
  // The request target to send: the path (escaped) and the query. From a request about to go,
  // its path is taken rather than copied.
  std::string RequestTarget() const&;
  std::string RequestTarget() &&;
};

// "Orv/" and the library's version.
const std::string& DefaultUserAgent();

// a + "/" + b without doubled or missing slashes; with `disable_strip_slash` an empty b gives
// a as it is.
std::string SingleJoiningSlash(std::string_view a, std::string_view b, bool disable_strip_slash);
// The host with the API's protocol ("http" when none) in front, unless it has one.
std::string EnsureTransport(std::string_view host, std::string_view protocol);
// "http://127.0.0.1:<port>" of the all-hosts-down server, started on first use; empty when it
// cannot be started now (the next call tries again).
std::string AllHostsDownURL();

class Director {
 public:
  // Whether an upstream host is down by its uptime tests; none: never.
  using HostDownCheck = std::function<bool(const std::string& url)>;
  // Fetches a service-discovery answer; none: the registry is asked over HTTP.
  using DiscoveryFetch =
      std::function<Result<std::vector<std::string>>(const apidef::ServiceDiscoveryConfiguration&)>;

  // `state` is shared by the directors of one API; none: a state of its own.
  Director(std::shared_ptr<const apispec::APISpec> spec, TargetUrl target, HostDownCheck host_down = {},
           DiscoveryFetch fetch = {}, std::shared_ptr<DirectorState> state = nullptr);

  void Direct(OutgoingRequest& out, const ctx::RequestContext& context) const;

  Result<std::string> NextTarget(const std::vector<std::string>& hosts) const;
  Result<std::vector<std::string>> UrlFromService() const;
  TargetUrl CurrentTarget() const { return *current_.load(); }
  DirectorState& State() const { return *state_; }

 private:
  Result<std::vector<std::string>> Refresh() const;

  std::shared_ptr<const apispec::APISpec> spec_;
  std::shared_ptr<DirectorState> state_;
  HostDownCheck host_down_;
  DiscoveryFetch fetch_;
  // The target and its query as last chosen; replaced whole, so each request reads a pair.
  mutable std::atomic<std::shared_ptr<const TargetUrl>> current_;
  // The target for good, of a director that never chooses another (neither load balancing
  // nor service discovery: current_ is never replaced); null otherwise. Read without the
  // atomic load.
  std::shared_ptr<const TargetUrl> fixed_;
};

}  // namespace orv::gatewaylib::proxy
