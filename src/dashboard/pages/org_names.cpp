/*
 * Reads the organisation on each call for its owner name; a failed read gives an empty string.
 */
#include "dashboard/pages/org_names.hpp"

#include "dashboard/users/organisation.hpp"

namespace orv::dashboard::pages {

std::string OrganisationOwnerName(std::string_view org_id) {
  users::OrganisationDocument org;
  if (!org.GetById(org_id)) return "";
  return org.OwnerName;
}

}  // namespace orv::dashboard::pages
