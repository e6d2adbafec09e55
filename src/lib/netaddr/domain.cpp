#include "lib/netaddr/domain.hpp"

namespace orv::netaddr {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the port of "host:port" or "[v6]:port" begins (at the colon); npos when there is none.
std::size_t PortStart(std::string_view domain) {
  const auto colon = domain.rfind(':');
  if (colon == std::string_view::npos) return colon;
  if (domain.starts_with('[')) {
    const auto close = domain.find(']');
    return close != std::string_view::npos && close + 1 == colon ? colon : std::string_view::npos;
  }
  // A bare IPv6 address has colons of its own and no port.
  return domain.find(':') == colon ? colon : std::string_view::npos;
}

// The parts of the canonical form, still in the caller's letter case.
struct DomainParts {
  std::string_view host;
  std::string_view port;  // with its colon; empty for none or a default port
};

DomainParts Split(std::string_view domain) {
  DomainParts parts{domain, {}};
  if (const auto at = PortStart(domain); at != std::string_view::npos) {
    parts.host = domain.substr(0, at);
    parts.port = domain.substr(at);
    if (parts.port == ":80" || parts.port == ":443") parts.port = {};
  }
  if (parts.host.size() > 1 && parts.host.ends_with('.')) parts.host.remove_suffix(1);
  return parts;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace

std::string CanonicalDomain(std::string_view domain) {
  const auto parts = Split(domain);
  return Lower(parts.host) + std::string(parts.port);
}

std::string CanonicalDomainHost(std::string_view domain) { return Lower(Split(domain).host); }

bool SameDomain(std::string_view canonical, std::string_view host) {
  const auto parts = Split(host);
  if (canonical.size() != parts.host.size() + parts.port.size()) return false;
  for (std::size_t i = 0; i < parts.host.size(); ++i) {
    if (canonical[i] != LowerAscii(parts.host[i])) return false;
  }
  return canonical.substr(parts.host.size()) == parts.port;
}

}  // namespace orv::netaddr
