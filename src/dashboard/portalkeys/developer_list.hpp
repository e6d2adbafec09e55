#pragma once
// The developers as the portal admin API lists them, with the filter by API ownership.
#include <vector>

#include "dashboard/portal/developer.hpp"
#include "dashboard/users/user.hpp"

namespace orv::dashboard::portalkeys {

struct PortalDeveloperList : portal::PortalDeveloperList {
  // The developers the user may see (keys::IsOwnedBy), in order.
  std::vector<portal::PortalDeveloper> Filter(const users::User& user) const;
  // Whether Filter keeps every developer for the user: with ownership off.
  bool KeepsAll(const users::User& user) const;
};

}  // namespace orv::dashboard::portalkeys
