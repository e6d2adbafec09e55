#pragma once
// What every portal page of an organisation reads of its stored portal content: the catalogue
// view (catalogue_view.hpp), the active menus, the portal configuration and the home page,
// each with the template value the pages show. Kept per organisation while the portal
// generation stands (services::PortalGeneration, raised by every write of portal content, a
// policy or an API definition) and read once per request, so a page reads one counter instead
// of four documents and the policies; a write that finished before a page was asked for shows
// on it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dashboard/portal/api/catalogue_view.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/services/generation_counter.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::dashboard::portal::api {

// The pages kept (kept_pages.hpp) for nobody signed in from a view's values, by template: told
// before a page is answered on the I/O thread (kept_pages_check.hpp). A page let go of by the
// kept pages since (the kept pages emptied, the templates loaded again) counts no longer.
class KeptPageTemplates {
 public:
  void Note(std::string_view name, const std::shared_ptr<const std::string>& html) {
    std::lock_guard lock(mu_);
    for (auto& [held_name, page] : pages_) {
      if (held_name == name) {
        page = html;
        return;
      }
    }
    pages_.emplace_back(std::string(name), html);
  }
  bool Has(std::string_view name) const {
    std::lock_guard lock(mu_);
    for (const auto& [held_name, page] : pages_) {
      if (held_name == name) return !page.expired();
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::weak_ptr<const std::string>>> pages_;
};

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
  // The pages kept from this view's values.
  mutable KeptPageTemplates kept_pages;
};

// The request's organisation's view (ctx.OrgId), read at most once per request. Never null:
// an organisation with nothing stored, or whose content could not be read (logged), has one
// with nothing in it, which is not kept.
std::shared_ptr<const OrganisationView> RequestOrganisationView(PortalContext& ctx);
// The organisation's view kept for exactly `generation` (read ahead for the request); null when
// none is. Reads and builds nothing.
std::shared_ptr<const OrganisationView> KeptOrganisationViewAt(
    std::string_view org_id, const services::Generation& generation);

// The view held for a page answered on the I/O thread (kept_pages_check.hpp), which the
// page's steps take up instead of reading the generation again.
struct HeldOrganisationView final : platform::http::Prepared {
  HeldOrganisationView(std::string org, std::shared_ptr<const OrganisationView> kept)
      : org_id(std::move(org)), view(std::move(kept)) {}
  std::string org_id;
  std::shared_ptr<const OrganisationView> view;
};

// Its catalogue view.
std::shared_ptr<const CatalogueView> RequestCatalogueView(PortalContext& ctx);

}  // namespace orv::dashboard::portal::api
