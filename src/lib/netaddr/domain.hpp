#pragma once
// Domain names as the server compares them: a portal's domain when it is stored and when a
// request's Host field is routed, so that one domain has one spelling.
#include <string>
#include <string_view>

namespace orv::netaddr {

// Lower case, without the trailing dot of a fully qualified name and without a default port
// (":80", ":443"); any other port is kept: "Portal.Example.:443" gives "portal.example".
std::string CanonicalDomain(std::string_view domain);

// CanonicalDomain without any port: the host a request for the domain names, whatever port
// it came to ("a.test:8443" gives "a.test"; "[::1]:80" gives "[::1]").
std::string CanonicalDomainHost(std::string_view domain);

// Whether `host` (a Host field as sent) names `canonical`, a CanonicalDomain; nothing is
// copied.
bool SameDomain(std::string_view canonical, std::string_view host);

}  // namespace orv::netaddr
