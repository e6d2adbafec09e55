#pragma once
// The API catalogue with the members computed from policies and API definitions: each entry's
// "auth_type" (the authentication kind of its policy) and "is_keyless" (every API of the
// policy open without a key).
//
//   ApiCatalogue catalogue;
//   if (!PortalDBHandler{}.GetOneBySearchParam({{"org_id", org}}, catalogue)) ...;
//   catalogue.CalculateFields();            // after a read, before an update
//   std::string json = catalogue.MarshalJSON();
//
// A missing policy or API never fails these operations: it only changes what is computed.
#include <optional>
#include <string>
#include <string_view>

#include "dashboard/portal/catalogue.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::portalkeys {

using portal::APIDescription;
using portal::APIDescriptionList;

inline constexpr std::string_view kNoPolicyFound = "No policy found!";

struct ApiCatalogue : portal::ApiCatalogueRecord {
  // An empty catalogue whose entry list is present (its JSON shows "apis": []).
  static ApiCatalogue New() { return {}; }

  // Every entry's auth_type from its policy ("other" when the policy cannot be read).
  void CalculateFields();
  // CalculateFields and is_keyless refreshed, then the JSON form, each entry in its own form.
  std::string MarshalJSON();

  // The catalogue's first entry for the policy; else, when the policy exists in the
  // catalogue's organisation, an entry holding only its name and id; else none.
  std::optional<APIDescription> APIDescriptionByPolicy(std::string_view policy_id) const;
};

// The policy's authentication kind; "No policy found!" when the policy cannot be read.
Result<std::string> GetAuthMethodFromCatalogueEntries(std::string_view policy_id);

// The JSON form of one entry: as stored, with auth_type from its policy when that exists.
std::string EntryJSON(const APIDescription& entry);

// The entries the dashboard user may see: all of them with ownership off; else those whose
// policy is gone or owned by the user.
APIDescriptionList FilterCatalogueEntries(const APIDescriptionList& entries,
                                          const users::User& user);

}  // namespace orv::dashboard::portalkeys
