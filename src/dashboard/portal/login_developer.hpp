#pragma once
// The portal's credential check, shared by the portal log-in, the automatic log-in after
// sign-up and the management API's verification of developer credentials.
#include <optional>
#include <string>
#include <string_view>

#include "dashboard/portal/developer.hpp"

namespace orv::dashboard::portal {

// The developer of the organisation whose e-mail equals `email` apart from letter case, when
// that developer is active and the password matches; nullopt otherwise.
std::optional<PortalDeveloper> LoginDeveloper(std::string_view email, std::string_view password,
                                              std::string_view org_id);

// The stored address of the organisation's developer whose e-mail equals `email` apart from
// letter case; empty when there is none. Failed sign-ins are counted under it.
std::string DeveloperAddress(std::string_view email, std::string_view org_id);

}  // namespace orv::dashboard::portal
