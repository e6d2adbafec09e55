/*
 * Narrows the list of developers to those a user may see: with ownership switched off the whole
 * list is copied, otherwise the developers are tested one by one.
 */
#include "dashboard/portalkeys/developer_list.hpp"

#include "config/global.hpp"
#include "dashboard/keys/developer_ownership.hpp"

namespace orv::dashboard::portalkeys {

bool PortalDeveloperList::KeepsAll(const users::User&) const {
  return !config::Global()->EnableOwnership;
}

std::vector<portal::PortalDeveloper> PortalDeveloperList::Filter(const users::User& user) const {
  if (KeepsAll(user)) return List;
  std::vector<portal::PortalDeveloper> kept;
  for (const auto& developer : List) {
    if (keys::IsOwnedBy(developer, user)) kept.push_back(developer);
  }
  return kept;
}

}  // namespace orv::dashboard::portalkeys
