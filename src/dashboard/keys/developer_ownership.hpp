#pragma once
// Whether a dashboard user may act on a portal developer: through the policies the developer
// subscribes to.
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::keys {

inline constexpr std::string_view kNoSubscriptionPolicyAccess =
    "Do not have access to any of subscription policies";

// None with ownership off, without subscriptions, when the user may see one subscribed
// policy, or when none of them is stored any more; else "Do not have access to any of
// subscription policies". The developer's keys play no part.
Status IsOwnedBy(const portal::PortalDeveloper& developer, const users::User& user);

}  // namespace orv::dashboard::keys
