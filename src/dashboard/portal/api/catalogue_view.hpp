#pragma once
// What every portal page shows of its organisation's catalogue: the entries with the auth type
// and certificate mark of the policy each offers (read from the policies and the API
// definitions they grant), and whether any of them offers OAuth. Kept per organisation while
// the portal catalogue generation stands (services::PortalCatalogueGeneration, raised by every
// write of a catalogue, a policy or an API definition), so a page reads one counter instead
// of the catalogue, its policies and their APIs; a write that finished before a page was asked
// for shows on it.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dashboard/portal/catalogue.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::portal::api {

struct CatalogueView {
  enum class Stored { kFound, kNotFound, kUnreadable };
  Stored stored = Stored::kNotFound;
  // For the page chain ("APIS", "OAuthEnabled"): the entries with the auth type and
  // certificate mark of their policies, as the templates see them.
  record::Json apis;
  bool oauth_enabled = false;
  // For the catalogue page ("Data"): the catalogue's JSON form with every entry's auth type
  // and keyless mark computed (portalkeys::ApiCatalogue::MarshalJSON); null unless kFound.
  record::Json catalogue;
  // For the member home: the entries as stored, and the JSON form of each stored policy they
  // offer, by its id as the entries write it.
  APIDescriptionList entries;
  std::map<std::string, record::Json, std::less<>> policies;
};

// The organisation's view now. Never null: an organisation without a catalogue, or one that
// could not be read (logged), has one without entries.
std::shared_ptr<const CatalogueView> OrganisationCatalogueView(std::string_view org_id);

}  // namespace orv::dashboard::portal::api
