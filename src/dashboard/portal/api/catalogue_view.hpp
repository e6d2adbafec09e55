#pragma once
// What every portal page shows of its organisation's catalogue: the entries with the auth type
// and certificate mark of the policy each offers (read from the policies and the API
// definitions they grant), and whether any of them offers OAuth. Kept as part of the
// organisation's view (organisation_view.hpp).
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
  // For the member home: the entries as stored with the JSON form of each (entries_json[i] is
  // entries[i]'s), and the JSON form of each stored policy they offer, by its id as the entries
  // write it.
  APIDescriptionList entries;
  std::vector<record::Json> entries_json;
  std::map<std::string, record::Json, std::less<>> policies;
};

// Reads the organisation's catalogue view into `view`: an organisation without a catalogue, or
// one that could not be read (logged), has one without entries. False when the view stands for
// no stored catalogue or a read failed: such a view is shown but not kept.
bool BuildCatalogueView(std::string_view org_id, CatalogueView& view);

}  // namespace orv::dashboard::portal::api
