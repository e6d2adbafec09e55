#include "dashboard/portal/api/kept_pages_check.hpp"

#include <memory>
#include <string>

#include "config/global.hpp"
#include "dashboard/portal/api/organisation_view.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/route_names.hpp"
#include "dashboard/web/routes.hpp"
#include "lib/netaddr/domain.hpp"

namespace orv::dashboard::portal::api {
namespace {

// The organisation as GetPortalOrgId tells it without the store: the route's "OrgId", else
// the host among the portal domains; none otherwise.
std::optional<std::string> OrgIdWithoutStore(const http::Request& request) {
  for (const auto& p : request.params) {
    if (p.name == "OrgId") return std::string(p.value);
  }
  auto domains = web::PortalMatchDomains();
  if (!domains) return std::nullopt;
  auto it = domains->find(netaddr::CanonicalDomainHost(request.Host()));
  if (it == domains->end()) return std::nullopt;
  return it->second;
}

// Whether the request carries the organisation's portal cookie (whoever it names: the chain
// reads it, and perhaps the developer from the store).
bool HasPortalCookie(const http::Request& request, std::string_view org_id) {
  thread_local std::string name;
  name.assign(org_id).append("_portal");
  return request.Cookie(name).has_value();
}

}  // namespace

web::PortalPageCheck KeptPageCheck(std::string_view name) {
  return [name](const http::Request& request,
                const services::Generation& generation) -> std::shared_ptr<const http::Prepared> {
    if (config::BorrowGlobal().MaintenanceMode) return nullptr;
    std::optional<std::string> org = OrgIdWithoutStore(request);
    if (!org || HasPortalCookie(request, *org)) return nullptr;
    auto view = KeptOrganisationViewAt(*org, generation);
    if (!view || !view->kept_pages.Has(name)) return nullptr;
    return std::make_shared<const HeldOrganisationView>(std::move(*org), std::move(view));
  };
}

void RegisterKeptPageChecks(web::Registry& registry) {
  registry.SetPortalPageCheck(kPortalHomePageHandler, KeptPageCheck("indexPage"));
  registry.SetPortalPageCheck(kPortalCatalogueHandler, KeptPageCheck("cataloguePage"));
}

}  // namespace orv::dashboard::portal::api
