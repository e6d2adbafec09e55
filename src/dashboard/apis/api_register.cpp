/*
 * Works from two reads, the organisations with their registers and then the stored definitions
 * grouped by organisation id, and makes each register follow the definitions. Per organisation,
 * stale entries are taken out first, then missing or differently named ones are entered. A failed
 * read or write returns at once, and the corrections made before it stay.
 */
#include "dashboard/apis/api_register.hpp"

#include <map>
#include <string>

#include "dashboard/apis/api_lists.hpp"
#include "dashboard/apis/store_access.hpp"
#include "dashboard/users/organisation.hpp"

namespace orv::dashboard::apis {

Status ReconcileApiRegisters() {
  users::ApiRegister orgs;
  if (auto read = orgs.GetOrganisations(); !read) return read;  // logged by the read
  auto stored = FindStored<SmallAPIDefinitionFields>(Document{});
  if (!stored) {
    Log().WithError(stored.error().message).Error("Could not read the APIs to check the registers");
    return services::StoreFailure(stored.error());
  }
  // Organisation id -> api_id -> name.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> by_org;
  for (const auto& api : *stored) by_org[api.OrgID][api.APIID] = api.Name;

  for (auto& org : orgs.Organisations) {
    const auto held = by_org.find(org.Id.Hex());
    const std::map<std::string, std::string> none;
    const auto& apis = held == by_org.end() ? none : held->second;
    // A copy, because UnregisterApi works on org and may change org.Apis while this loop walks the
    // entries.
    const std::vector<users::ApiDocument> registered = org.Apis;
    for (const auto& entry : registered) {
      if (apis.contains(entry.APIID)) continue;
      if (auto removed = org.UnregisterApi(entry.APIID); !removed) return removed;
      Log().Warningf("API {} taken out of the register of organisation {}: it is not stored",
                     entry.APIID, org.Id.Hex());
    }
    for (const auto& [api_id, name] : apis) {
      bool listed = false;
      for (const auto& entry : org.Apis) {
        // Id and name must both match: an entry {a1, "Old"} for a definition now named "New" does
        // not count as listed and goes on to RegisterApi.
        if (entry.APIID == api_id && entry.ApiHumanName == name) listed = true;
      }
      if (listed) continue;
      if (auto added = org.RegisterApi({.ApiHumanName = name, .APIID = api_id}); !added) {
        return added;
      }
      Log().Warningf("API {} entered in the register of organisation {}", api_id, org.Id.Hex());
    }
  }
  return Ok();
}

}  // namespace orv::dashboard::apis
