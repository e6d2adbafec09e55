/*
 * Drops register entries from the record in memory only; the stored register is not touched here.
 */
#include "dashboard/users/organisation.hpp"

#include <algorithm>

namespace orv::dashboard::users {

bool OrganisationDocument::RemoveApiReference(std::string_view api_id) {
  auto removed = std::erase_if(Apis, [&](const ApiDocument& a) { return a.APIID == api_id; });
  return removed > 0;
}

}  // namespace orv::dashboard::users
