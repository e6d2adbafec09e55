#pragma once
// Whether a portal page can be answered on the listener's I/O thread from what is kept for the
// portal generation read ahead (web::PortalPageCheck): for a visitor nobody is signed in as
// (no portal cookie of the organisation), on an organisation told by the path or a portal
// domain (never by a store read), outside maintenance, when the organisation's view kept for
// exactly that generation has a page of the template kept (kept_pages.hpp). What it holds is
// the view (HeldOrganisationView), which the page's steps take up; so nothing of the page's
// chain reads the store or Redis. Every other request goes to a worker.
//
//   registry.SetPortalPageCheck(kPortalHomePageHandler, KeptPageCheck("indexPage"));
#include <string_view>

#include "dashboard/web/registry.hpp"

namespace orv::dashboard::portal::api {

// The check of a page rendered from the template `name` (a name of static storage).
web::PortalPageCheck KeptPageCheck(std::string_view name);

// Registers the checks of the pages kept for nobody signed in: the home page and the
// catalogue.
void RegisterKeptPageChecks(web::Registry& registry);

}  // namespace orv::dashboard::portal::api
