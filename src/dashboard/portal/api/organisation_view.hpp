#pragma once
// What every portal page of an organisation reads of its stored portal content: the catalogue
// view (catalogue_view.hpp), the active menus, the portal configuration and the home page,
// each with the template value the pages show. Kept per organisation while the portal
// generation stands (services::PortalGeneration, raised by every write of portal content, a
// policy or an API definition) and read once per request, so a page reads one counter instead
// of four documents and the policies; a write that finished before a page was asked for shows
// on it.
#include <memory>
#include <optional>
#include <string_view>

#include "dashboard/portal/api/catalogue_view.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::portal::api {

struct OrganisationView {
  CatalogueView catalogue;
  // The active menus' list as the templates see it; an empty list when none is stored.
  record::Json menus;
  // The portal configuration, with `config_json` its template value ("PortalConfig") for
  // the server's hash_keys as it stood when the view was made (config.HashKeys).
  std::optional<PortalModelPortalConfig> config;
  record::Json config_json;
  // The home page and its template value ("Page").
  std::optional<HomePage> home;
  record::Json home_json;
};

// The request's organisation's view (ctx.OrgId), read at most once per request. Never null:
// an organisation with nothing stored, or whose content could not be read (logged), has one
// with nothing in it, which is not kept.
std::shared_ptr<const OrganisationView> RequestOrganisationView(PortalContext& ctx);
// Its catalogue view.
std::shared_ptr<const CatalogueView> RequestCatalogueView(PortalContext& ctx);

}  // namespace orv::dashboard::portal::api
