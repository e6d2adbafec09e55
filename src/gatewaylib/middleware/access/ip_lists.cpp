/*
 * Lets a request through or refuses it by its client address. The entries are parsed once, when
 * the step is built; each request then costs one lookup, whose result is read one way for an allow
 * list and the opposite way for a deny list.
 */
#include "gatewaylib/middleware/access/ip_lists.hpp"

#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/request/real_ip.hpp"
#include "lib/netaddr/ip.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

request::TrustedNetworks ParsableEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> usable;
  for (const auto& entry : entries) {
    if (request::TrustedNetworks::Parse({entry})) usable.push_back(entry);
  }
  return request::TrustedNetworks::Parse(usable).value_or(request::TrustedNetworks());
}

}  // namespace

IPList::IPList(Kind kind, const std::vector<std::string>& entries)
    : kind_(kind), networks_(ParsableEntries(entries)) {}

Outcome IPList::ProcessRequest(Exchange& x, const Json&) {
  const std::string& client = x.context.Facts().ClientAddress(x.request);
  bool allowed;
  // Decided before the lookup, because "not listed" would let an unreadable address pass a deny
  // list.
  if (!netaddr::ParsesAsIP(client)) {
    allowed = false;
  } else {
    bool listed = networks_.Contains(client);
    allowed = kind_ == kAllow ? listed : !listed;
  }
  if (allowed) return Outcome::Next();
  AuthFailed(x, client);
  CountKeyFailure(x, "-1");
  return Outcome::Failed(std::string(kIPDisallowed), 403);
}

}  // namespace orv::gatewaylib::middleware::access
