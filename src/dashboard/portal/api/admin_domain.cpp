// The organisation's custom portal domain on the admin API, and its check.
#include "dashboard/portal/api/admin_domain.hpp"

#include <algorithm>
#include <vector>

#include "dashboard/portal/api/admin_generic.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/routes.hpp"
#include "lib/netaddr/domain.hpp"

namespace orv::dashboard::portal::api {
namespace {

// Plain ranges do not depend on the locale, and bytes outside ASCII, such as those of a UTF-8
// letter with an accent, fall outside them.
bool IsDomainLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDomainDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDomainAlnum(char c) { return IsDomainLetter(c) || IsDomainDigit(c); }

// True for an empty text, so callers that need at least one character must test the length
// themselves, as the port check does.
bool AllDomainChars(std::string_view text, bool (*accept)(char)) {
  return std::ranges::all_of(text, accept);
}

// The rules differ by length: "x" is a label and "9" is not, "x1" and "1x" are and "11" is not,
// while from three characters on digits alone will do, as in "111". A hyphen or underscore may
// stand only between the first and last character.
bool IsDomainLabel(std::string_view label) {
  switch (label.size()) {
    case 0:
      return false;
    case 1:
      return IsDomainLetter(label[0]);
    case 2:
      return IsDomainAlnum(label[0]) && IsDomainAlnum(label[1]) &&
             !(IsDomainDigit(label[0]) && IsDomainDigit(label[1]));
    default:
      return label.size() <= 63 && IsDomainAlnum(label.front()) && IsDomainAlnum(label.back()) &&
             AllDomainChars(label.substr(1, label.size() - 2),
                            [](char c) { return IsDomainAlnum(c) || c == '-' || c == '_'; });
  }
}

// Empty pieces are kept: "a..b" gives "a", "", "b" and "a." gives "a", "". That is how doubled,
// leading and trailing dots come to fail the later tests. There is at least one part even for an
// empty host, so back() may be called on the result. The parts are views into the host's text.
std::vector<std::string_view> DomainParts(std::string_view host) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    host.remove_prefix(dot + 1);
  }
}

// With `end` 0 nothing is tested and the result is true, which is why a lone "ab" passes the first
// form below.
bool DomainLabelsBefore(const std::vector<std::string_view>& parts, std::size_t end) {
  return std::all_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(end),
                     IsDomainLabel);
}

// The new domain of the caller's organisation.
struct NewOrgCNAME {
  std::string CNAME;
};
ORV_RECORD(NewOrgCNAME, (CNAME, "CNAME"));

}  // namespace

bool validateDomainName(std::string_view domain) {
  std::string_view host = domain;
  // Split at the first colon, so "example.com:80:81" leaves "80:81" as the port and fails on the
  // second colon.
  if (const auto colon = domain.find(':'); colon != std::string_view::npos) {
    const auto port = domain.substr(colon + 1);
    if (port.empty() || !AllDomainChars(port, IsDomainDigit)) return false;
    host = domain.substr(0, colon);
  }
  const auto parts = DomainParts(host);
  const auto& last = parts.back();
  // Ending in 2 to 6 letters after the labels.
  if (last.size() >= 2 && last.size() <= 6 && AllDomainChars(last, IsDomainLetter) &&
      DomainLabelsBefore(parts, parts.size() - 1)) {
    return true;
  }
  // Ending in 2 to 30 letters, digits or hyphens, a dot and 2 or 3 letters after the labels.
  if (parts.size() < 2) return false;
  // Reached when the first form failed. The part before the ending is held to a looser rule here
  // than a label: "11.com" passes although "11" is no label, but "11.example.com" fails, because
  // there "11" is among the labels in front.
  const auto& name = parts[parts.size() - 2];
  return last.size() >= 2 && last.size() <= 3 && AllDomainChars(last, IsDomainLetter) &&
         name.size() >= 2 && name.size() <= 30 &&
         AllDomainChars(name, [](char c) { return IsDomainAlnum(c) || c == '-'; }) &&
         DomainLabelsBefore(parts, parts.size() - 2);
}

void SetOrgCNAME(APIContext& ctx) {
  users::OrganisationDocument org;
  if (!org.GetById(AdminCaller(ctx).OrgID)) {
    return ctx.HandleError("Failed to identify Organisation", 500);
  }
  NewOrgCNAME wanted;
  auto parsed = record::ParseJson(ctx.Request().body);
  // A parse error is carried into the same Status, so one branch below answers both kinds of
  // failure. `parsed` is dereferenced there only when `decoded` is good, which implies that
  // parsing worked.
  Status decoded =
      parsed ? record::FromJsonValue(*parsed, wanted) : Status(std::unexpected(parsed.error()));
  if (!decoded || !parsed->is_object()) {
    PortalAdminLog().Error("Failed ot set CNAME: " + (decoded ? std::string("the body is no object")
                                                              : decoded.error().message));
    return ctx.HandleError("Failed to unmarshal response body", 400);
  }
  // An empty name skips the check, so a caller can clear the domain.
  if (!wanted.CNAME.empty() && !validateDomainName(wanted.CNAME)) {
    PortalAdminLog().Error("Invalid domain supplied, not saving: " + wanted.CNAME);
    return ctx.HandleError("Domain name is invalid, please enter a valid domain name", 400);
  }
  // Stored in the one spelling the routing uses.
  wanted.CNAME = netaddr::CanonicalDomain(wanted.CNAME);
  // Taken before org.CNAME is overwritten; the audit record compares just this one member, not the
  // whole organisation.
  const NewOrgCNAME before{org.CNAME};
  org.CNAME = wanted.CNAME;
  if (auto saved = org.Update(); !saved) {
    PortalAdminLog().Error("Failed to save new CNAME: " + saved.error().message);
    // A domain another organisation holds is the caller's to change; anything else is ours.
    if (saved.error().Is(ErrorKind::kAlreadyExists)) {
      return ctx.HandleError("Failed to new CNAME: " + saved.error().message, 400);
    }
    return ctx.HandleError("Failed to save new CNAME", 500);
  }
  RecordAdminAudit(ctx, record::ToJson(before), record::ToJson(wanted));
  ctx.HandleOK(kDataUpdated);
  // The portal domains are routed from the next request on.
  if (org.CNAMEEnabled) web::GenerateRoutes();
}

}  // namespace orv::dashboard::portal::api
