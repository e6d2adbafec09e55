#pragma once
// The client address of a request, for access lists, rate limits, analytics and logs.
#include <string>
#include <string_view>

#include "gatewaylib/request/trusted_networks.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::request {

// The first of: `context_addr` (an address the node itself put into the request's context);
// when the socket peer lies in `trusted`, the client its PROXY protocol header named
// (`proxy_source`), else the "X-Real-IP" header, then the part of "X-Forwarded-For" before its
// first ","; the socket peer's host. What a peer that is not a trusted proxy says, in headers
// or a PROXY header, is ignored: anyone can send it.
std::string RealIP(const platform::http::Request& request, const TrustedNetworks& trusted,
                   std::string_view context_addr = {});

// The same with the node's trusted proxies.
std::string RealIP(const platform::http::Request& request, std::string_view context_addr = {});

// The request's address chain (for the "X-Forwarded-For" sent upstream and the "user_ip" of
// logs): the values of "X-Forwarded-For" joined with ", ", then ", " and the client's host from
// the connection's remote address; the host alone without that header; empty when the remote
// address does not split into host and port.
std::string RequestIPHops(const platform::http::Request& request);

// The node's trusted proxies (`trusted_proxies`), set at its start: none until then. A list
// with an entry that does not parse is refused and changes nothing.
Status InstallTrustedProxies(const std::vector<std::string>& cidrs);

}  // namespace orv::gatewaylib::request
